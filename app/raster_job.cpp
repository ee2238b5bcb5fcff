// Job path (first cut: jobs are refused until the print pipeline is in).

#include "raster_job.h"

namespace {

// Gives a PAPPL driver a set of raster callbacks that print nothing. StartJob logs an error on the
// job and returns false, and the page and line callbacks return false as well.
bool StartJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Printing is not available yet.");
    return false;
}
// Can report success because StartJob sets up nothing that would need releasing here.
bool EndJob(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*) { return true; }
bool StartPage(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned) { return false; }
bool EndPage(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned) { return false; }
bool WriteLine(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char*) {
    return false;
}

}  // namespace

void SetRasterCallbacks(pappl_pr_driver_data_t* data) {
    data->rstartjob_cb = StartJob;
    data->rendjob_cb = EndJob;
    data->rstartpage_cb = StartPage;
    data->rendpage_cb = EndPage;
    data->rwriteline_cb = WriteLine;
}

void AddJobFilters(pappl_system_t*) {}
