// The printer-id a printer created while the server runs reports. PAPPL
// 1.3.1 gives such a printer the attribute printer-id 0; built against
// that version (QD_PAPPL_1_3_1), this sets it to the printer's real id.
// Other versions build it as nothing.
#ifndef QD_PAPPL_PRINTER_ID_H
#define QD_PAPPL_PRINTER_ID_H

#include <pappl/pappl.h>

// Call from the printer-created callback, once the printer has its id.
void MendPrinterId(pappl_printer_t* printer);

#endif
