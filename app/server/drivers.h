// The PAPPL driver of each printer: capabilities and defaults from the
// printer's files, and the raster callbacks of its jobs.
#ifndef QD_DRIVERS_H
#define QD_DRIVERS_H

#include <pappl/pappl.h>

// The driver callback of papplSystemSetPrinterDrivers and papplMainloop.
bool QdDriverCallback(pappl_system_t* system, const char* pszDriverName, const char* pszDeviceUri,
                      const char* pszDeviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                      void* cbData);

// The create callback: the printer's toners as its supplies.
void QdPrinterCreated(pappl_printer_t* printer, void* cbData);

#endif
