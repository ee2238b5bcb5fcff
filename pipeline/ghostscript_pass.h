// One pass over a document: Ghostscript renders it at the plan's raster
// size (600 dpi, fitted to the paper unless the plan's scaling says
// otherwise) into pwgfilter through a read-ahead of about a page, and its
// page marks tell the host which pages have been handed on whole.
#ifndef QD_GHOSTSCRIPT_PASS_H
#define QD_GHOSTSCRIPT_PASS_H

#include <cstdint>
#include <functional>
#include <string>

#include "filter_run.h"
#include "job_children.h"
#include "job_messages.h"
#include "print_plan.h"

namespace qdpipeline {

// Called once each page has been handed whole to pwgfilter: the page's
// number in the job (counting on over collated copies) and the copies
// pwgfilter makes of it.
using PageSink = std::function<void(uint32_t pageNumber, int32_t copies)>;

// Renders a PDF or PostScript file into filter, which this starts and
// ends; reports every page handed on to pages (may be empty), numbered on
// from *pPageNumber. 0 on success or when the job was cancelled, else 1
// after the cause was reported.
int RunGhostscriptPass(const std::string& documentPath, const PrintPlan& plan, FilterRun& filter,
                       JobChildren& children, const JobMessages& messages, const PageSink& pages,
                       uint32_t* pPageNumber);

}  // namespace qdpipeline

#endif
