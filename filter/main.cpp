/*
 * Passes the command line and a printer function table to FilterMain, whose result becomes the
 * exit status.
 */
#include "filter_entry.h"
#include "print_stream.h"

int main(int argc, char** argv) { return FilterMain(argc, argv, &kPwgPrinterFunctions); }
