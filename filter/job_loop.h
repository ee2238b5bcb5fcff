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

// Runs one job through the printer functions (the page end is the loop's
// own when the table leaves it empty), which write it to pStream; the
// padding on SIGTERM goes there too. A page start that returns non-zero
// ends the job; the job end's result says whether the job was delivered.
// Returns 0 when the job was run to its end (also when it ended early after
// a page had started); 1 when there was nothing to print, the job record
// could not be allocated or the job end failed (the output could not be
// written; the writer reported why); 6 when a page of the selected paper
// does not fit in memory (refused before any output).
int RunJob(JobOptions* pOptions, const FunctionTable* pPrinterFunctions, OutputStream* pStream);

// Creates a new empty file "<TMPDIR or /tmp>/<seconds><microseconds>" (8 and
// 5 lower-case hex digits) for reading and writing, mode 0600, its path in
// pszBuffer. Returns the descriptor, or -1.
int CreateTempFile(char* pszBuffer, size_t nSize);

#endif
