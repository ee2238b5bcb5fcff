// Where the print job goes: by default standard output, or any receiver a
// host (a Printer Application, a test) sets.
#ifndef OUTPUT_SINK_H
#define OUTPUT_SINK_H

#include <cstddef>
#include <cstdint>

// Takes nSize bytes (nSize > 0) of the job as one block; returns 0 when all
// were taken, anything else when the job's output has failed. Every call is
// one write of the writer: PJL pieces as they are written, compressed data in
// blocks of 1024 bytes and one last shorter block.
typedef int (*OutputWriteFn)(void* pContext, const uint8_t* pData, size_t nSize);

// Sends the job's bytes to pfnWrite with pContext from now on; a null
// pfnWrite restores standard output. Set it between jobs, not during one.
void SetOutputSink(OutputWriteFn pfnWrite, void* pContext);

// The default receiver: one fwrite to stdout (pContext unused).
int WriteToStdout(void* pContext, const uint8_t* pData, size_t nSize);

#endif
