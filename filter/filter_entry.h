// Entry of pwgfilter: command line, job settings and paper geometry.
#ifndef FILTER_ENTRY_H
#define FILTER_ENTRY_H

#include "pwgfilter.h"
#include "qdfiletool.h"

int ParseCommandLine(int argc, char** argv, JobOptions* pOptions);
int LoadJobSettings(JobOptions* pOptions);
int ReadPaperInfo(const char* pszPath, JobOptions* pOptions);
int ReadPaperGeometry(JobOptions* pOptions, RcInfo* pRcInfo);

// The whole program: returns the exit status. The printer functions are
// passed in so the job loop can be run against any writer.
int FilterMain(int argc, char** argv, const FunctionTable* pPrinterFunctions);

#endif
