// Page spool files and the job's gzip stream, written to the output sink.
#include "output_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "qd_resources.h"
#include "qdfiletool.h"
#include "temp_room.h"

namespace {

constexpr size_t kChunkBytes = 1024;
// Page spool files are always made here, whatever TMPDIR says.
constexpr char kSpoolDir[] = "/tmp";
constexpr size_t kSpoolPathSize = 300;
// stdio buffer of the spool file and of the file read back: a page of raster
// data passes through in few large system calls rather than one per 4 KiB.
constexpr size_t kFileBufferBytes = 256 * 1024;

// Pump states, kept between pumps.
enum PumpState : int {
    kPumpReading = 0,    // nothing held over; the next pump reads a fresh chunk
    kPumpHolding = 3,    // abInput holds a short chunk, from its start
    kPumpFinishing = 4,  // the final input is in; deflate is called to finish
};

// Deflate is most of the filter's time, so a complete page's spool file is
// compressed on a thread of its own while the job loop reads and codes the
// next page. While it runs, that thread alone uses the deflate stream, the
// file read back, the output sink and the failure record; it prints
// nothing, so its failures are reported by whoever waits for it, where the
// job would have reported them without the thread. One runs at a time:
// pages enter the stream in order.
struct PumpThread {
    pthread_t thread;
    bool bRunning;
    int32_t nSpoolNo;
    // Set by the thread as its last act: the stream is free again even
    // when the thread cannot be joined.
    std::atomic<bool> bDone;
};

// The first failure of the job's output; the rest of the job writes nothing.
struct OutputFailure {
    // errno of the refused write to the sink, 0 when it was the compressor.
    int nErrno;
    // The zlib call that failed ("deflate"), its result and its message
    // (null when zlib gave none).
    const char* pszZlibCall;
    int nZlibResult;
    const char* pszZlibMessage;
    bool bReported;
};

}  // namespace

struct OutputStream {
    OutputWriteFn pfnWrite;
    void* pWriteContext;
    z_stream zStream;
    uint8_t abInput[kChunkBytes];
    uint8_t abOutput[kChunkBytes];
    int nPumpState;
    int nFlush;
    int bFinal;
    UniqueFile pSpoolFile;
    char szSpoolPath[kSpoolPathSize];
    // Number of the file at szSpoolPath, 0 when there is none.
    int32_t nSpoolNo;
    UniqueFile pReadBackFile;
    char szReadBackPath[kSpoolPathSize];
    // The job's stream has been started and not yet ended.
    bool bStarted;
    // deflateInit succeeded and deflateEnd is still due.
    bool bDeflating;
    // Number of the spool file that holds a page not yet pumped, 0 for none.
    int32_t nPendingSpoolNo;
    // errno of the first failed write to the open spool file, 0 for none.
    int nSpoolErrno;
    // Bytes given to the open spool file, those after a failed write
    // included: what the page needs, for the message.
    uint64_t nSpoolBytes;
    // The document page of the open spool file, for messages.
    int32_t nSpoolPageNo;
    // A page was left out of the stream or went into it cut short, so the
    // job cannot pass for printed.
    bool bPageLost;
    // errno of a failed read of the file being read back, 0 for none.
    int nReadBackErrno;
    // errno of the file read back that could not be opened, 0 for none.
    int nReadBackOpenErrno;
    PumpThread pump;
    OutputFailure failure;
    // Raised together with failure, so the job loop's thread sees a failure
    // of the pump without waiting for it.
    std::atomic<bool> bFailed;
    char abSpoolBuffer[kFileBufferBytes];
    char abReadBackBuffer[kFileBufferBytes];
};

namespace {

void FormatSpoolPath(char* pszPath, int32_t nSpoolNo) {
    snprintf(pszPath, kSpoolPathSize, "%s/ec_tmppage_%d_%d", kSpoolDir, static_cast<int>(getpid()),
             static_cast<int>(nSpoolNo));
}

// Keeps the first failure only: what follows it is its consequence.
void FailOnZlib(OutputStream& s, const char* pszCall, int nResult) {
    if (s.bFailed.load(std::memory_order_relaxed)) return;
    s.failure = {0, pszCall, nResult, s.zStream.msg, false};
    s.bFailed.store(true, std::memory_order_release);
}

// False, with the failure kept, when the sink refused the bytes (or, with
// nLength 0, to pass on what it holds); nothing is written once the output
// has failed.
bool WriteToSink(OutputStream& s, const void* pData, size_t nLength) {
    if (s.bFailed.load(std::memory_order_relaxed)) return false;
    int nErrno = s.pfnWrite(s.pWriteContext, static_cast<const uint8_t*>(pData), nLength);
    if (nErrno == 0) return true;
    if (nErrno < 0) nErrno = EIO;
    s.failure = {nErrno, nullptr, 0, nullptr, false};
    s.bFailed.store(true, std::memory_order_release);
    return false;
}

// The one message of a page whose spool file failed with nErrno: the job
// ends there. Called once the file is gone, so the free room it names is
// what the page could have had.
void ReportSpoolFailure(OutputStream& s, int nErrno, bool bCreating) {
    s.bPageLost = true;
    char szCause[kTempCauseSize];
    DescribeTempFileFailure(nErrno, bCreating, kSpoolDir, "its spool file", s.nSpoolBytes, szCause,
                            sizeof szCause);
    fprintf(stderr, "ERROR: The job ends before page %d: %s\n", static_cast<int>(s.nSpoolPageNo),
            szCause);
}

// Reports the failure once, on standard error with its cause and in the
// debug log as the job's diagnostics always had it. Only on the job loop's
// thread, with the pump settled.
void ReportFailure(OutputStream& s) {
    if (!s.bFailed.load(std::memory_order_acquire) || s.failure.bReported) return;
    OutputFailure& f = s.failure;
    f.bReported = true;
    if (f.pszZlibCall == nullptr) {
        fprintf(stderr, "ERROR: Writing the print job failed: %s\n", strerror(f.nErrno));
        WriteDebugLog("Write error\n");
        return;
    }
    fprintf(stderr, "ERROR: Compressing the print job failed: %s\n",
            f.pszZlibMessage ? f.pszZlibMessage : zError(f.nZlibResult));
    WriteDebugLog("%s: %s\n", f.pszZlibCall, f.pszZlibMessage ? f.pszZlibMessage : "???");
}

// Puts the sync word into the pump's held input: when spool file 1 cannot
// carry it, the stream must still open with it. Only called before anything
// has been pumped, so the held chunk is empty.
void HoldSyncWord(OutputStream& s) {
    memcpy(s.abInput, kPwgSyncWord, sizeof(kPwgSyncWord));
    s.zStream.next_in = s.abInput;
    s.zStream.avail_in = sizeof(kPwgSyncWord);
    s.nPumpState = kPumpHolding;
}

// The names in /tmp are predictable, so a planted link or file must never be
// followed or reused: our own stale file is unlinked first (unlink does not
// follow links), then the file is created exclusively.
FILE* CreateSpoolFile(OutputStream& s, const char* pszPath) {
    unlink(pszPath);
    UniqueFd fd(open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return nullptr;
    FILE* pFile = fdopen(fd.get(), "w+b");
    if (!pFile) {
        const int nErrno = errno;
        unlink(pszPath);
        errno = nErrno;
        return nullptr;
    }
    fd.release();
    setvbuf(pFile, s.abSpoolBuffer, _IOFBF, kFileBufferBytes);
    return pFile;
}

FILE* OpenReadBackFile(OutputStream& s, const char* pszPath) {
    UniqueFd fd(open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return nullptr;
    FILE* pFile = fdopen(fd.get(), "rb");
    if (!pFile) return nullptr;
    fd.release();
    setvbuf(pFile, s.abReadBackBuffer, _IOFBF, kFileBufferBytes);
    return pFile;
}

size_t ReadChunk(OutputStream& s, uint8_t* pBuf, size_t nBytes) {
    if (!s.pReadBackFile) return 0;
    const size_t nRead = fread(pBuf, 1, nBytes, s.pReadBackFile.get());
    if (nRead < nBytes && ferror(s.pReadBackFile.get()) && s.nReadBackErrno == 0)
        s.nReadBackErrno = errno ? errno : EIO;
    return nRead;
}

// Feeds the file being read back into the deflate stream; at job end also
// finishes the stream. Stops at the output's first failure.
void PumpSpoolFile(OutputStream& s) {
    z_stream& z = s.zStream;
    s.nFlush = Z_NO_FLUSH;
    while (!s.bFailed.load(std::memory_order_relaxed)) {
        // Deflate sees input only in whole chunks of 1024 bytes until the job
        // ends, so a short chunk is held and topped up from the next file.
        bool bDeflate = false;
        if (s.nPumpState == kPumpHolding) {
            z.next_in = s.abInput;
            z.avail_in +=
                static_cast<uInt>(ReadChunk(s, s.abInput + z.avail_in, kChunkBytes - z.avail_in));
            s.nPumpState = kPumpReading;
            if (z.avail_in == kChunkBytes) {
                bDeflate = true;
            } else if (!s.bFinal) {
                s.nPumpState = kPumpHolding;
                return;
            } else {
                s.nFlush = Z_FINISH;
                s.nPumpState = kPumpFinishing;
            }
        }
        if (!bDeflate && z.avail_in == 0) {
            z.next_in = s.abInput;
            z.avail_in = static_cast<uInt>(ReadChunk(s, s.abInput, kChunkBytes));
            if (z.avail_in != kChunkBytes) {
                if (!s.bFinal) {
                    s.nPumpState = kPumpHolding;
                    return;
                }
                s.nFlush = Z_FINISH;
                s.nPumpState = kPumpFinishing;
            }
        }

        const int nResult = deflate(&z, s.nFlush);
        if (nResult == Z_STREAM_END) {
            const size_t nUsed = kChunkBytes - z.avail_out;
            if (nUsed != 0) WriteToSink(s, s.abOutput, nUsed);
            return;
        }
        if (nResult != Z_OK) {
            FailOnZlib(s, "deflate", nResult);
            return;
        }
        if (z.avail_out == 0) {
            if (!WriteToSink(s, s.abOutput, kChunkBytes)) return;
            z.next_out = s.abOutput;
            z.avail_out = kChunkBytes;
        }
    }
}

void ReportReadBackError(const OutputStream& s, int nErrno) {
    fprintf(stderr, "ERROR: Cannot read page spool file %s: %s\n", s.szReadBackPath,
            strerror(nErrno));
}

// Reads spool file nSpoolNo back into the stream and deletes it; at job end
// also finishes the stream, with or without a file (nSpoolNo 0). A file that
// cannot be opened leaves its page out (for file 1 the sync word is kept).
// Failures are kept for ReportPumpErrors; once the output has failed the
// file is only deleted.
void PumpSpoolFileNo(OutputStream& s, int32_t nSpoolNo) {
    s.nReadBackErrno = 0;
    s.nReadBackOpenErrno = 0;
    if (nSpoolNo == 0) {
        if (s.bFinal) PumpSpoolFile(s);
        return;
    }
    FormatSpoolPath(s.szReadBackPath, nSpoolNo);
    if (!s.bFailed.load(std::memory_order_relaxed)) {
        // Its buffer is the new file's, so the old stream goes first.
        s.pReadBackFile.reset();
        s.pReadBackFile.reset(OpenReadBackFile(s, s.szReadBackPath));
        if (!s.pReadBackFile) {
            s.nReadBackOpenErrno = errno ? errno : EIO;
            if (nSpoolNo == 1) HoldSyncWord(s);
        }
        PumpSpoolFile(s);
        s.pReadBackFile.reset();
    }
    unlink(s.szReadBackPath);
}

// Bytes already deflated cannot be taken back; the failure is reported,
// and the job cannot pass for printed.
void ReportPumpErrors(OutputStream& s) {
    if (s.nReadBackOpenErrno != 0) ReportReadBackError(s, s.nReadBackOpenErrno);
    if (s.nReadBackErrno != 0) ReportReadBackError(s, s.nReadBackErrno);
    if (s.nReadBackOpenErrno != 0 || s.nReadBackErrno != 0) s.bPageLost = true;
    s.nReadBackOpenErrno = 0;
    s.nReadBackErrno = 0;
    ReportFailure(s);
}

void* RunPump(void* pArg) {
    OutputStream& s = *static_cast<OutputStream*>(pArg);
    PumpSpoolFileNo(s, s.pump.nSpoolNo);
    // The page's blocks leave now, as they did at the end of the page copy
    // that compressed them.
    WriteToSink(s, nullptr, 0);
    s.pump.bDone.store(true, std::memory_order_release);
    return nullptr;
}

// Waits for the pump in flight, if any, and reports what it found: from
// then on the stream is this thread's again.
void SettlePump(OutputStream& s) {
    PumpThread& pump = s.pump;
    if (!pump.bRunning) return;
    pump.bRunning = false;
    const int nResult = pthread_join(pump.thread, nullptr);
    if (nResult != 0) {
        // Never seen but on broken emulators: the thread is waited for by
        // its flag instead, so no byte of the stream is written twice.
        fprintf(stderr, "ERROR: Cannot wait for the compressing thread: %s\n", strerror(nResult));
        const struct timespec pause = {0, 1000000};
        while (!pump.bDone.load(std::memory_order_acquire)) nanosleep(&pause, nullptr);
    }
    ReportPumpErrors(s);
}

// Compresses the complete page of spool file nSpoolNo on the pump thread;
// false when no thread could be started (the page then stays pending and
// is compressed here, when the next page starts, as without a thread).
bool StartPump(OutputStream& s, int32_t nSpoolNo) {
    SettlePump(s);
    PumpThread& pump = s.pump;
    pump.nSpoolNo = nSpoolNo;
    pump.bDone.store(false, std::memory_order_relaxed);
    // Signals stay with the job loop, which takes SIGTERM at its safe points.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pump.bRunning = pthread_create(&pump.thread, nullptr, RunPump, &s) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pump.bRunning;
}

// Pumps the pending spool file here and now: the page before the one
// starting when no thread took it, or the last page at job end. A page on
// the pump thread is left to it.
void PumpPendingSpoolFile(OutputStream& s) {
    if (s.nPendingSpoolNo == 0 && !s.bFinal) return;
    SettlePump(s);
    const int32_t nSpoolNo = s.nPendingSpoolNo;
    s.nPendingSpoolNo = 0;
    PumpSpoolFileNo(s, nSpoolNo);
    ReportPumpErrors(s);
}

// Releases the deflate stream. Its result only matters for a stream that
// was finished: one cut short by a failure is released without complaint.
void EndOutputStream(OutputStream& s) {
    SettlePump(s);
    if (!s.bDeflating) return;
    s.bDeflating = false;
    const int nResult = deflateEnd(&s.zStream);
    if (nResult != Z_OK) FailOnZlib(s, "deflateEnd", nResult);
    ReportFailure(s);
}

// Lets go of what a job left unfinished: the page in hand, the page not
// yet pumped and the deflate stream.
void ReleaseJob(OutputStream& s) {
    SettlePump(s);
    if (!s.bStarted) return;
    DropSpoolPage(&s);
    if (s.nPendingSpoolNo != 0) {
        FormatSpoolPath(s.szReadBackPath, s.nPendingSpoolNo);
        unlink(s.szReadBackPath);
        s.nPendingSpoolNo = 0;
    }
    if (s.bDeflating) deflateEnd(&s.zStream);
    s.bDeflating = false;
    s.bStarted = false;
}

}  // namespace

OutputStream* OpenOutputStream(OutputWriteFn pfnWrite, void* pContext) {
    if (!pfnWrite) return nullptr;
    OutputStream* pStream = new (std::nothrow) OutputStream();
    if (!pStream) return nullptr;
    pStream->pfnWrite = pfnWrite;
    pStream->pWriteContext = pContext;
    return pStream;
}

void CloseOutputStream(OutputStream* pStream) {
    if (!pStream) return;
    ReleaseJob(*pStream);
    delete pStream;
}

bool OutputStreamFailed(OutputStream* pStream) {
    OutputStream& s = *pStream;
    if (!s.bFailed.load(std::memory_order_acquire)) return false;
    // The pump that met the failure stops at once.
    SettlePump(s);
    ReportFailure(s);
    return true;
}

void InitOutputStream(OutputStream* pStream) {
    OutputStream& s = *pStream;
    ReleaseJob(s);
    memset(&s.zStream, 0, sizeof(s.zStream));
    s.nPumpState = kPumpReading;
    s.nFlush = Z_NO_FLUSH;
    s.bFinal = 0;
    s.nSpoolNo = 0;
    s.szReadBackPath[0] = '\0';
    s.nPendingSpoolNo = 0;
    s.nReadBackErrno = 0;
    s.nReadBackOpenErrno = 0;
    s.bPageLost = false;
    s.bStarted = true;

    s.zStream.zalloc = Z_NULL;
    s.zStream.zfree = Z_NULL;
    s.zStream.opaque = Z_NULL;
    const int nResult =
        deflateInit2_(&s.zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY,
                      ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (nResult != Z_OK) {
        FailOnZlib(s, "deflateInit", nResult);
        ReportFailure(s);
        return;
    }
    s.bDeflating = true;
    s.zStream.avail_in = 0;
    s.zStream.next_out = s.abOutput;
    s.zStream.avail_out = kChunkBytes;
}

int BeginPageSpool(OutputStream* pStream, PageState* pState) {
    OutputStream& s = *pStream;
    // A page whose page data never came is incomplete: left out.
    if (s.pSpoolFile) DropSpoolPage(pStream);
    if (OutputStreamFailed(pStream)) return kSpoolOutputFailed;

    const int32_t nSpoolNo = ++pState->pEngineParams->nSpoolFileNo;
    FormatSpoolPath(s.szSpoolPath, nSpoolNo);
    s.nSpoolErrno = 0;
    s.nSpoolBytes = 0;
    s.nSpoolPageNo = pState->nPageNumber;
    s.pSpoolFile.reset(CreateSpoolFile(s, s.szSpoolPath));
    if (s.pSpoolFile) {
        s.nSpoolNo = nSpoolNo;
        // A failure shows when the file is closed, after the page's data.
        if (nSpoolNo == 1) WriteSpoolData(pStream, kPwgSyncWord, sizeof(kPwgSyncWord));
    } else {
        // The page cannot be sent: the job ends with the pages before it.
        const int nErrno = errno ? errno : EIO;
        SettlePump(s);
        ReportSpoolFailure(s, nErrno, true);
        s.nSpoolNo = 0;
        if (nSpoolNo == 1) HoldSyncWord(s);
    }

    // The previous page's file is complete now; move it into the stream.
    PumpPendingSpoolFile(s);
    if (OutputStreamFailed(pStream)) {
        DropSpoolPage(pStream);
        return kSpoolOutputFailed;
    }
    if (!s.pSpoolFile) return kSpoolFailed;
    s.nPendingSpoolNo = nSpoolNo;
    return 0;
}

bool FinishOutputStream(OutputStream* pStream, PageState* pState) {
    OutputStream& s = *pStream;
    // Nothing was started (no PJL header written), or the job has ended.
    if (!s.bStarted) return false;
    SettlePump(s);
    if (s.pSpoolFile) DropSpoolPage(pStream);
    // No page start came (no pixel data, or SIGTERM first): the stream still
    // opens with the sync word, so the printer gets an empty raster stream.
    if (pState->pEngineParams->nSpoolFileNo == 0) HoldSyncWord(s);

    s.bFinal = 1;
    PumpPendingSpoolFile(s);
    EndOutputStream(s);
    s.bStarted = false;
    return true;
}

int PjlWrite(OutputStream* pStream, const void* pData, size_t nLength) {
    if (nLength == 0) return 1;
    OutputStream& s = *pStream;
    SettlePump(s);
    const bool bWritten = WriteToSink(s, pData, nLength);
    ReportFailure(s);
    return bWritten ? 1 : 0;
}

void FlushOutputStream(OutputStream* pStream) {
    OutputStream& s = *pStream;
    // A running pump passes its page on when it is done; here it would
    // only wait for the pump's writes.
    if (s.pump.bRunning) return;
    WriteToSink(s, nullptr, 0);
    ReportFailure(s);
}

void SettleOutputStream(OutputStream* pStream) { SettlePump(*pStream); }

int WriteToStdout(void*, const uint8_t* pData, size_t nSize) {
    errno = 0;
    const bool bDone = nSize == 0 ? fflush(stdout) == 0 : fwrite(pData, 1, nSize, stdout) == nSize;
    return bDone ? 0 : errno != 0 ? errno : EIO;
}

int WriteSpoolData(OutputStream* pStream, const void* pData, size_t nLength) {
    OutputStream& s = *pStream;
    if (!s.pSpoolFile) return 1;
    s.nSpoolBytes += nLength;
    // After a failed write the page is only measured: the rest would fail
    // too, and the message says how much the page needs.
    if (s.nSpoolErrno != 0) return 1;
    if (nLength == 0) return 0;
    if (fwrite(pData, nLength, 1, s.pSpoolFile.get()) == 1) return 0;
    s.nSpoolErrno = errno ? errno : EIO;
    return 1;
}

int CloseSpoolFile(OutputStream* pStream) {
    OutputStream& s = *pStream;
    if (!s.pSpoolFile) return 1;
    // Buffered writes show their failure only when they reach the file.
    FILE* pFile = s.pSpoolFile.release();
    bool bFailed = s.nSpoolErrno != 0 || ferror(pFile);
    if (fflush(pFile) != 0 && s.nSpoolErrno == 0) s.nSpoolErrno = errno;
    if (fclose(pFile) != 0 && s.nSpoolErrno == 0) s.nSpoolErrno = errno;
    bFailed = bFailed || s.nSpoolErrno != 0;
    if (!bFailed) {
        // The page is complete: it goes into the stream while the next
        // page is read.
        if (s.nPendingSpoolNo == s.nSpoolNo && StartPump(s, s.nSpoolNo)) s.nPendingSpoolNo = 0;
        return 0;
    }
    SettlePump(s);

    // A page cut short would make the printer read the rest of the stream
    // out of step, so the whole page is left out, and the job ends.
    const int nErrno = s.nSpoolErrno ? s.nSpoolErrno : EIO;
    DropSpoolPage(pStream);
    ReportSpoolFailure(s, nErrno, false);
    return 1;
}

void DropSpoolPage(OutputStream* pStream) {
    OutputStream& s = *pStream;
    s.pSpoolFile.reset();
    s.nSpoolErrno = 0;
    if (s.nSpoolNo == 0) return;
    unlink(s.szSpoolPath);
    if (s.nPendingSpoolNo == s.nSpoolNo) s.nPendingSpoolNo = 0;
    // File 1 carried the sync word, which the stream still needs.
    if (s.nSpoolNo == 1) HoldSyncWord(s);
    s.nSpoolNo = 0;
}

void LeaveOutSpoolPage(OutputStream* pStream) {
    DropSpoolPage(pStream);
    pStream->bPageLost = true;
}

bool OutputStreamLostPage(const OutputStream* pStream) { return pStream->bPageLost; }

bool HasSpoolFile(const OutputStream* pStream) { return static_cast<bool>(pStream->pSpoolFile); }
