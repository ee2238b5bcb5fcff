// The PAPPL driver of each printer: capabilities and defaults from the
// printer's files, and the raster callbacks of its jobs.
#ifndef QD_DRIVER_H
#define QD_DRIVER_H

#include <pappl/pappl.h>

// The driver callback of papplSystemSetPrinterDrivers and papplMainloop.
bool QdDriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                      const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                      void* cbData);

#endif
