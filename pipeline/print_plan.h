// The print plan: what the job's settings say about rendering and copies,
// read back from the job's rc copy once rcsetup has set them, with the
// paper's raster size from the printer's paperinfo.
#ifndef QD_PRINT_PLAN_H
#define QD_PRINT_PLAN_H

#include <cstdint>
#include <string>

#include "job_messages.h"
#include "raster_size.h"

namespace qdpipeline {

// What the job's settings say about rendering and copies, read back from
// the job's rc file after the settings were applied.
struct PrintPlan {
    std::string paper;          // PageSize rc value, such as "A4"
    RasterSize raster;          // its raster size from paperinfo (600 dpi)
    int32_t copies = 1;         // Copies
    bool collate = false;       // Collate ON
    bool duplex = false;        // QDDuplex other than None
    bool mono = false;          // QDMonoColor Mono
    int32_t passes = 1;         // pwgfilter jobs to run: one per collated copy
    int32_t copiesPerPage = 1;  // copies pwgfilter makes of each page
    // The document's pages to render (from 1; lastPage 0: to the end). Set
    // by a host that takes page-ranges itself.
    uint32_t firstPage = 1;
    uint32_t lastPage = 0;
    // How pages are placed on the paper (page_scaling.h); empty: fitted.
    // Set by a host that takes print-scaling itself.
    std::string scaling;
};

// Reads the rc file at rcPath and the paper's raster size from
// paperInfoPath into a new *pPlan (passes and copiesPerPage are left at
// 1); 0 on success, else 1 after an ERROR message.
int ReadPrintPlan(const std::string& rcPath, const std::string& paperInfoPath,
                  const JobMessages& messages, PrintPlan* pPlan);

// Sets the plan's passes and copies per page from its copies and
// collation.
void PlanPasses(PrintPlan* pPlan);

}  // namespace qdpipeline

#endif
