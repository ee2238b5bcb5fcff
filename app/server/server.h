// The Printer Application's system: PAPPL's standard server options, the
// drivers of the printers under the data root, the job filters, and the
// fixes it needs on PAPPL 1.3.1 (footer, device list without DNS-SD,
// prompt shutdown).
#ifndef QD_SERVER_H
#define QD_SERVER_H

// Runs papplMainloop with the application's drivers and system callback;
// returns the process exit status.
int RunPrinterApp(int argc, char** argv);

#endif
