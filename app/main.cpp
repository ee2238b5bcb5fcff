// qd-printer-app: a driverless IPP Printer Application for the printers
// under the data root, with PAPPL's standard command line.
#include "server/server.h"

int main(int argc, char** argv) { return RunPrinterApp(argc, argv); }
