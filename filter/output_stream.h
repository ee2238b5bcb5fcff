// Page spool files and the one gzip stream of the job.
//
// Each page is written to a spool file of its own in /tmp; once the page is
// complete its file is read back, deflated into the job's single gzip member
// and deleted, on a thread of its own while the next page is read and coded
// (or, when no thread can be had, when the next page starts, and at job end
// for the last page). Compressed bytes reach the output sink (output_sink.h)
// in blocks of 1024 bytes, and the last block when the stream is finished.
// Every other entry here that touches the stream or the sink waits for that
// thread first, so the job's bytes and messages keep their order.
#ifndef OUTPUT_STREAM_H
#define OUTPUT_STREAM_H

#include <cstddef>
#include <cstdint>

#include "pwgfilter.h"

// The PWG sync word that opens the raster stream (spool file 1).
constexpr char kPwgSyncWord[4] = {'R', 'a', 'S', '2'};

// Sets up the deflate stream and forgets any earlier job's state. Called by
// StartJob after the PJL header.
void InitOutputStream();

// Page start: creates spool file nSpoolFileNo + 1 (the sync word goes into
// file 1) and pumps the previous page's file into the stream. Returns 0 when
// the page may go on, 1 when it has no spool file to be written to.
int BeginPageSpool(PageState* pState);

// Feeds the file being read back into the deflate stream; at job end also
// finishes the stream.
void PumpSpoolFile();

// Releases the deflate stream.
void EndOutputStream();

// Job end: pumps the last spool file and finishes the gzip member (an empty
// raster stream when no page started). False when no stream was started or
// it has already been finished, so there is no job to end.
bool FinishOutputStream(PageState* pState);

// Writes nLength bytes to the output sink as one block; returns 1 when they
// were written (or nLength is 0), else 0.
int PjlWrite(const void* pData, size_t nLength);

// Flushes standard output at the end of a page copy, unless a page is being
// compressed: that thread flushes when it is done.
void FlushJobOutput();

// Waits for the page being compressed, if any, and reports its failures;
// called before a page reports a failure of its own, so messages come in
// page order.
void SettleOutputStream();

// Appends bytes to the spool file of the page in hand. Returns 0, or 1 when
// there is no spool file or the write failed.
int WriteSpoolData(const void* pData, size_t nLength);

// Closes the spool file of the page in hand, which then starts into the
// stream. When a write to it failed, the failure is reported and the page is
// left out of the stream; returns 1 then (also when there was no spool
// file), else 0.
int CloseSpoolFile();

// Leaves the page in hand out of the stream (its spool file is closed and
// will not be read back).
void DropSpoolPage();

// True while the page in hand has a spool file open for writing.
bool HasSpoolFile();

#endif
