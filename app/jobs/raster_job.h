// The job path: PAPPL's raster callbacks (PWG and Apple raster, JPEG, PNG)
// and the MIME filters for PDF and PostScript, all printing through
// pwgfilter with the job's own copy of the printer's settings.
#ifndef QD_RASTER_JOB_H
#define QD_RASTER_JOB_H

#include <pappl/pappl.h>

void SetRasterCallbacks(pappl_pr_driver_data_t* data);

// MIME filters; PAPPL only uses those added before the system runs.
void AddJobFilters(pappl_system_t* system);

#endif
