// Entry of rcsetup: printer name, files, usage listing and option pairs.
#ifndef RCSETUP_ENTRY_H
#define RCSETUP_ENTRY_H

// The whole program: returns the exit status.
int RcSetupMain(int argc, char** argv);

#endif
