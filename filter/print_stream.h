// The print stream writer: everything pwgfilter puts on standard output.
#ifndef PRINT_STREAM_H
#define PRINT_STREAM_H

#include "pwgfilter.h"

// The printer functions the job loop calls; pfnEndPage is the loop's own.
extern const FunctionTable kPwgPrinterFunctions;

int16_t StartJob(JobOptions* pOptions, PageState* pState);
int16_t StartPage(JobOptions* pOptions, PageState* pState);
int16_t WritePageData(JobOptions* pOptions, PageState* pState);
int EndJob(PageState* pState);

#endif
