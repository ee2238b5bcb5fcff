// Job and page loop of pwgfilter: reads the pages, calls the printer
// functions for every page copy, replays copies from a copy file, and ends
// the job properly on SIGTERM.
#ifndef JOB_LOOP_H
#define JOB_LOOP_H

#include <cstddef>

#include "pwgfilter.h"

// Size of the copy file's path buffer.
constexpr size_t kCopyPathSize = 1024;

// Bytes of NUL that SIGTERM puts into the job before the job end.
constexpr size_t kSigtermPadBytes = 5768;

// The status of a job that was ended and delivered without every page or
// copy asked for: a page spool file or the copy file could not be created
// or written whole (each reported with the directory and the room needed).
constexpr int kStatusPagesMissing = 15;

// Runs one job through the printer functions (the page end is the loop's
// own when the table leaves it empty), which write it to pStream; the
// padding on SIGTERM goes there too. A page start or page data that returns
// non-zero ends the job; the job end's result says whether the job was
// delivered. Uncollated copies whose copy file fails are given up from
// that page on: every later page is printed once.
// Returns 0 when the job was run to its end with every page copy (also when
// SIGTERM or a malformed page header ended it early); 1 when there was
// nothing to print, the job record could not be allocated or the job end
// failed (the output could not be written; the writer reported why); 6 when
// a page of the selected paper does not fit in memory (refused before any
// output); kStatusPagesMissing when the job was delivered without a page
// (kPageLost from the printer functions) or without some of its copies.
int RunJob(JobOptions* pOptions, const FunctionTable* pPrinterFunctions, OutputStream* pStream);

// Creates a new empty file "<TMPDIR or /tmp>/<seconds><microseconds>" (8 and
// 5 lower-case hex digits) for reading and writing, mode 0600, its path in
// pszBuffer. Returns the descriptor, or -1.
int CreateTempFile(char* pszBuffer, size_t nSize);

#endif
