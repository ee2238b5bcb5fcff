/*
 * Hands the arguments to RcSetupMain and exits with its status.
 */
#include "rcsetup_entry.h"

int main(int argc, char** argv) { return RcSetupMain(argc, argv); }
