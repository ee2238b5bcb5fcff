// Where the print job goes: a write callback and its context, on which a
// host (pwgfilter, a test) opens the job's print stream (output_stream.h).
#ifndef OUTPUT_SINK_H
#define OUTPUT_SINK_H

#include <cstddef>
#include <cstdint>

// Takes nSize bytes of the job as one block; returns 0 when all were taken,
// else the errno value that says why the job's output failed (a negative
// value is read as EIO). Every call with bytes is one write of the writer:
// PJL pieces as they are written, compressed data in blocks of 1024 bytes
// and one last shorter block. A call with nSize 0 (pData null) asks a sink
// that holds bytes back to pass them on: at the end of every page copy and
// of the job. Called by the job loop's thread or by the writer's
// compressing thread, never by both at once.
typedef int (*OutputWriteFn)(void* pContext, const uint8_t* pData, size_t nSize);

// pwgfilter's receiver: standard output through its stdio buffer, flushed
// when asked. pContext unused.
int WriteToStdout(void* pContext, const uint8_t* pData, size_t nSize);

#endif
