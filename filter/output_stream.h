// The print stream: page spool files and the one gzip stream of a job,
// opened by a host on its output sink (output_sink.h), as a raster stream is
// opened on an I/O callback.
//
// Each page is written to a spool file of its own in /tmp; once the page is
// complete its file is read back, deflated into the job's single gzip member
// and deleted, on a thread of its own while the next page is read and coded
// (or, when no thread can be had, when the next page starts, and at job end
// for the last page). Compressed bytes reach the sink in blocks of 1024
// bytes, and the last block when the stream is finished. Every other entry
// here that touches the stream or the sink waits for that thread first, so
// the job's bytes and messages keep their order.
//
// The first failure of the sink or of the compressor sticks: from then on
// nothing more is written or compressed, and the failure is reported once,
// with its cause, on standard error (and in the debug log) by the job loop's
// thread. The page start and the job end return it, so the job ends and
// fails. A page whose spool file cannot be created or written whole is
// never compressed: it is left out, and the job ends without it.
#ifndef OUTPUT_STREAM_H
#define OUTPUT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "output_sink.h"
#include "pwgfilter.h"

// The PWG sync word that opens the raster stream (spool file 1).
constexpr char kPwgSyncWord[4] = {'R', 'a', 'S', '2'};

// A stream whose bytes go to pfnWrite with pContext; null when there is no
// memory for it. One job at a time runs through it.
OutputStream* OpenOutputStream(OutputWriteFn pfnWrite, void* pContext);

// Waits for the compressing thread and releases the stream with what an
// unfinished job left (its spool files, the deflate stream). Null is
// allowed.
void CloseOutputStream(OutputStream* pStream);

struct OutputStreamCloser {
    void operator()(OutputStream* pStream) const { CloseOutputStream(pStream); }
};
using UniqueOutputStream = std::unique_ptr<OutputStream, OutputStreamCloser>;

// True once the job's output has failed (a write to the sink or the
// compressor); the failure has then been reported. A failure on the
// compressing thread shows as soon as that thread has met it.
bool OutputStreamFailed(OutputStream* pStream);

// Sets up the deflate stream and forgets any earlier job's state. Called by
// StartJob after the PJL header.
void InitOutputStream(OutputStream* pStream);

// BeginPageSpool's results besides 0 (the page may go on).
constexpr int kSpoolFailed = 1;        // no spool file for the page (reported): the job ends
constexpr int kSpoolOutputFailed = 2;  // the job's output has failed

// Page start: creates spool file nSpoolFileNo + 1 (the sync word goes into
// file 1) for the page pState->nPageNumber and pumps the previous page's
// file into the stream. Nothing is started once the output has failed.
int BeginPageSpool(OutputStream* pStream, PageState* pState);

// Job end: pumps the last spool file and finishes the gzip member (an empty
// raster stream when no page started). False when no stream was started or
// it has already been finished, so there is no job to end.
bool FinishOutputStream(OutputStream* pStream, PageState* pState);

// Writes nLength bytes to the output sink as one block; returns 1 when they
// were written (or nLength is 0), else 0.
int PjlWrite(OutputStream* pStream, const void* pData, size_t nLength);

// Asks the sink to pass on what it holds, at the end of a page copy; a page
// being compressed is passed on by its thread when done.
void FlushOutputStream(OutputStream* pStream);

// Waits for the page being compressed, if any, and reports its failures;
// called before a page reports a failure of its own, so messages come in
// page order.
void SettleOutputStream(OutputStream* pStream);

// Appends bytes to the spool file of the page in hand. Returns 0, or 1 when
// there is no spool file or a write to it failed (then the bytes are only
// counted, for the message of CloseSpoolFile).
int WriteSpoolData(OutputStream* pStream, const void* pData, size_t nLength);

// Closes the spool file of the page in hand, which then starts into the
// stream. When a write, the flush or the close failed, the page is left out
// of the stream and the failure is reported (which directory ran out of
// room, how much the page needed): the job must end without the page;
// returns 1 then (also when there was no spool file), else 0.
int CloseSpoolFile(OutputStream* pStream);

// Leaves the page in hand out of the stream (its spool file is closed and
// will not be read back).
void DropSpoolPage(OutputStream* pStream);

// Leaves the page in hand out of the stream, as DropSpoolPage, for a reason
// of its own (reported by the caller): the job then cannot pass for printed.
void LeaveOutSpoolPage(OutputStream* pStream);

// True once a page of the job was left out of the stream or went into it
// cut short (a spool file that could not be read back), all reported.
bool OutputStreamLostPage(const OutputStream* pStream);

// True while the page in hand has a spool file open for writing.
bool HasSpoolFile(const OutputStream* pStream);

#endif
