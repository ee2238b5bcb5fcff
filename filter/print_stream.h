// The print stream writer as the job loop sees it: the printer functions
// and their table. The job's bytes go to the print stream in the PageState,
// which the host opened on its output sink.
#ifndef PRINT_STREAM_H
#define PRINT_STREAM_H

#include "output_stream.h"
#include "pwgfilter.h"

// The printer functions the job loop calls; pfnEndPage is the loop's own.
extern const FunctionTable kPwgPrinterFunctions;

// PJL header, then the page record for one band a page and a new stream.
int16_t StartJob(JobOptions* pOptions, PageState* pState);
// A new spool file (the previous page goes into the stream), the blank-page
// test and the page header. 1 when the job's output has failed, kPageLost
// when the spool file cannot be created (both reported): the job ends.
int16_t StartPage(JobOptions* pOptions, PageState* pState);
// The page's lines, coded into its spool file. kPageLost when the spool
// file could not be written whole (reported; the page is left out): the
// job ends.
int16_t WritePageData(JobOptions* pOptions, PageState* pState);
// The last page into the stream, the end of the gzip member, the PJL footer;
// nothing when no job was started. 1 when the job's output has failed,
// kPageLost when a page was left out of the stream or cut short (both
// reported), else 0.
int EndJob(PageState* pState);

#endif
