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

#include "output_sink.h"
#include "qd_resources.h"
#include "qdfiletool.h"

namespace {

constexpr size_t kChunkBytes = 1024;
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

struct OutputStream {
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
    // Number of the spool file that holds a page not yet pumped, 0 for none.
    int32_t nPendingSpoolNo;
    // errno of the first failed write to the open spool file, 0 for none.
    int nSpoolErrno;
    // errno of a failed read of the file being read back, 0 for none.
    int nReadBackErrno;
    // errno of the file read back that could not be opened, 0 for none.
    int nReadBackOpenErrno;
    char abSpoolBuffer[kFileBufferBytes];
    char abReadBackBuffer[kFileBufferBytes];
};

OutputStream g_Stream;

// Deflate is most of the filter's time, so a complete page's spool file is
// compressed on a thread of its own while the job loop reads and codes the
// next page. While it runs, that thread alone uses the deflate stream, the
// file read back and the output sink; it prints nothing, so its failures
// are reported by whoever waits for it, where the job would have reported
// them without the thread. One runs at a time: pages enter the stream in
// order.
struct PumpThread {
    pthread_t thread;
    bool bRunning;
    int32_t nSpoolNo;
    // Set by the thread as its last act: the stream is free again even
    // when the thread cannot be joined.
    std::atomic<bool> bDone;
};

PumpThread g_Pump;

// Receiver of the job's bytes.
OutputWriteFn g_pfnWrite = WriteToStdout;
void* g_pWriteContext = nullptr;

bool WriteToSink(const void* pData, size_t nLength) {
    return g_pfnWrite(g_pWriteContext, static_cast<const uint8_t*>(pData), nLength) == 0;
}

const char* ZlibMessage() { return g_Stream.zStream.msg ? g_Stream.zStream.msg : "???"; }

void FormatSpoolPath(char* pszPath, int32_t nSpoolNo) {
    snprintf(pszPath, kSpoolPathSize, "/tmp/ec_tmppage_%d_%d", static_cast<int>(getpid()),
             static_cast<int>(nSpoolNo));
}

// Puts the sync word into the pump's held input: when spool file 1 cannot
// carry it, the stream must still open with it. Only called before anything
// has been pumped, so the held chunk is empty.
void HoldSyncWord() {
    memcpy(g_Stream.abInput, kPwgSyncWord, sizeof(kPwgSyncWord));
    g_Stream.zStream.next_in = g_Stream.abInput;
    g_Stream.zStream.avail_in = sizeof(kPwgSyncWord);
    g_Stream.nPumpState = kPumpHolding;
}

// The names in /tmp are predictable, so a planted link or file must never be
// followed or reused: our own stale file is unlinked first (unlink does not
// follow links), then the file is created exclusively.
FILE* CreateSpoolFile(const char* pszPath) {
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
    setvbuf(pFile, g_Stream.abSpoolBuffer, _IOFBF, kFileBufferBytes);
    return pFile;
}

FILE* OpenReadBackFile(const char* pszPath) {
    UniqueFd fd(open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return nullptr;
    FILE* pFile = fdopen(fd.get(), "rb");
    if (!pFile) return nullptr;
    fd.release();
    setvbuf(pFile, g_Stream.abReadBackBuffer, _IOFBF, kFileBufferBytes);
    return pFile;
}

size_t ReadChunk(uint8_t* pBuf, size_t nBytes) {
    if (!g_Stream.pReadBackFile) return 0;
    const size_t nRead = fread(pBuf, 1, nBytes, g_Stream.pReadBackFile.get());
    if (nRead < nBytes && ferror(g_Stream.pReadBackFile.get()) && g_Stream.nReadBackErrno == 0)
        g_Stream.nReadBackErrno = errno ? errno : EIO;
    return nRead;
}

// Writes the used part of the output buffer as one block; false after a
// short write (logged).
bool WriteOutputBlock(size_t nBytes) {
    if (WriteToSink(g_Stream.abOutput, nBytes)) return true;
    WriteDebugLog("Write error\n");
    return false;
}

void ReportReadBackError(int nErrno) {
    fprintf(stderr, "ERROR: Cannot read page spool file %s: %s\n", g_Stream.szReadBackPath,
            strerror(nErrno));
}

// Reads spool file nSpoolNo back into the stream and deletes it; at job end
// also finishes the stream, with or without a file (nSpoolNo 0). A file that
// cannot be opened leaves its page out (for file 1 the sync word is kept).
// Failures are kept for ReportPumpErrors.
void PumpSpoolFileNo(int32_t nSpoolNo) {
    g_Stream.nReadBackErrno = 0;
    g_Stream.nReadBackOpenErrno = 0;
    if (nSpoolNo == 0) {
        if (g_Stream.bFinal) PumpSpoolFile();
        return;
    }
    FormatSpoolPath(g_Stream.szReadBackPath, nSpoolNo);
    // Its buffer is the new file's, so the old stream goes first.
    g_Stream.pReadBackFile.reset();
    g_Stream.pReadBackFile.reset(OpenReadBackFile(g_Stream.szReadBackPath));
    if (!g_Stream.pReadBackFile) {
        g_Stream.nReadBackOpenErrno = errno ? errno : EIO;
        if (nSpoolNo == 1) HoldSyncWord();
    }
    PumpSpoolFile();
    g_Stream.pReadBackFile.reset();
    unlink(g_Stream.szReadBackPath);
}

// Bytes already deflated cannot be taken back; the failure is reported.
void ReportPumpErrors() {
    if (g_Stream.nReadBackOpenErrno != 0) ReportReadBackError(g_Stream.nReadBackOpenErrno);
    if (g_Stream.nReadBackErrno != 0) ReportReadBackError(g_Stream.nReadBackErrno);
    g_Stream.nReadBackOpenErrno = 0;
    g_Stream.nReadBackErrno = 0;
}

void* RunPump(void*) {
    PumpSpoolFileNo(g_Pump.nSpoolNo);
    // The page's blocks leave now, as they did at the end of the page copy
    // that compressed them.
    fflush(stdout);
    g_Pump.bDone.store(true, std::memory_order_release);
    return nullptr;
}

// Waits for the pump in flight, if any, and reports what it found: from
// then on the stream is this thread's again.
void SettlePump() {
    if (!g_Pump.bRunning) return;
    g_Pump.bRunning = false;
    const int nResult = pthread_join(g_Pump.thread, nullptr);
    if (nResult != 0) {
        // Never seen but on broken emulators: the thread is waited for by
        // its flag instead, so no byte of the stream is written twice.
        fprintf(stderr, "ERROR: Cannot wait for the compressing thread: %s\n", strerror(nResult));
        const struct timespec pause = {0, 1000000};
        while (!g_Pump.bDone.load(std::memory_order_acquire)) nanosleep(&pause, nullptr);
    }
    ReportPumpErrors();
}

// Compresses the complete page of spool file nSpoolNo on the pump thread;
// false when no thread could be started (the page then stays pending and
// is compressed here, when the next page starts, as without a thread).
bool StartPump(int32_t nSpoolNo) {
    SettlePump();
    g_Pump.nSpoolNo = nSpoolNo;
    g_Pump.bDone.store(false, std::memory_order_relaxed);
    // Signals stay with the job loop, which takes SIGTERM at its safe points.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    g_Pump.bRunning = pthread_create(&g_Pump.thread, nullptr, RunPump, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return g_Pump.bRunning;
}

// Pumps the pending spool file here and now: the page before the one
// starting when no thread took it, or the last page at job end. A page on
// the pump thread is left to it.
void PumpPendingSpoolFile() {
    if (g_Stream.nPendingSpoolNo == 0 && !g_Stream.bFinal) return;
    SettlePump();
    const int32_t nSpoolNo = g_Stream.nPendingSpoolNo;
    g_Stream.nPendingSpoolNo = 0;
    PumpSpoolFileNo(nSpoolNo);
    ReportPumpErrors();
}

}  // namespace

void InitOutputStream() {
    SettlePump();
    // What an earlier job left unfinished is released first.
    if (g_Stream.bStarted) {
        DropSpoolPage();
        if (g_Stream.nPendingSpoolNo != 0) {
            FormatSpoolPath(g_Stream.szReadBackPath, g_Stream.nPendingSpoolNo);
            unlink(g_Stream.szReadBackPath);
        }
        deflateEnd(&g_Stream.zStream);
    }
    memset(&g_Stream.zStream, 0, sizeof(g_Stream.zStream));
    g_Stream.nPumpState = kPumpReading;
    g_Stream.nFlush = Z_NO_FLUSH;
    g_Stream.bFinal = 0;
    g_Stream.nSpoolNo = 0;
    g_Stream.szReadBackPath[0] = '\0';
    g_Stream.nPendingSpoolNo = 0;
    g_Stream.nReadBackErrno = 0;
    g_Stream.nReadBackOpenErrno = 0;
    g_Stream.bStarted = true;

    g_Stream.zStream.zalloc = Z_NULL;
    g_Stream.zStream.zfree = Z_NULL;
    g_Stream.zStream.opaque = Z_NULL;
    const int nResult =
        deflateInit2_(&g_Stream.zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8,
                      Z_DEFAULT_STRATEGY, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (nResult != Z_OK) {
        WriteDebugLog("deflateInit: %s\n", ZlibMessage());
        return;
    }
    g_Stream.zStream.avail_in = 0;
    g_Stream.zStream.next_out = g_Stream.abOutput;
    g_Stream.zStream.avail_out = kChunkBytes;
}

int BeginPageSpool(PageState* pState) {
    // A page whose page data never came is incomplete: left out.
    if (g_Stream.pSpoolFile) DropSpoolPage();

    const int32_t nSpoolNo = ++pState->pEngineParams->nSpoolFileNo;
    FormatSpoolPath(g_Stream.szSpoolPath, nSpoolNo);
    g_Stream.nSpoolErrno = 0;
    g_Stream.pSpoolFile.reset(CreateSpoolFile(g_Stream.szSpoolPath));
    if (g_Stream.pSpoolFile) {
        g_Stream.nSpoolNo = nSpoolNo;
        if (nSpoolNo == 1 && WriteSpoolData(kPwgSyncWord, sizeof(kPwgSyncWord)) != 0)
            CloseSpoolFile();
    } else {
        // The page is left out; the job goes on with the next one.
        fprintf(stderr, "ERROR: Cannot create page spool file %s: %s\n", g_Stream.szSpoolPath,
                strerror(errno));
        g_Stream.nSpoolNo = 0;
        if (nSpoolNo == 1) HoldSyncWord();
    }

    // The previous page's file is complete now; move it into the stream.
    PumpPendingSpoolFile();
    if (!g_Stream.pSpoolFile) return 1;
    g_Stream.nPendingSpoolNo = nSpoolNo;
    return 0;
}

void PumpSpoolFile() {
    OutputStream& s = g_Stream;
    z_stream& z = s.zStream;
    s.nFlush = Z_NO_FLUSH;
    for (;;) {
        // Deflate sees input only in whole chunks of 1024 bytes until the job
        // ends, so a short chunk is held and topped up from the next file.
        bool bDeflate = false;
        if (s.nPumpState == kPumpHolding) {
            z.next_in = s.abInput;
            z.avail_in +=
                static_cast<uInt>(ReadChunk(s.abInput + z.avail_in, kChunkBytes - z.avail_in));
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
            z.avail_in = static_cast<uInt>(ReadChunk(s.abInput, kChunkBytes));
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
            if (nUsed != 0) WriteOutputBlock(nUsed);
            return;
        }
        if (nResult != Z_OK) {
            WriteDebugLog("deflate: %s\n", ZlibMessage());
            return;
        }
        if (z.avail_out == 0) {
            // A failed block leaves the output area full, so the rest of the
            // job fails visibly in the debug log rather than skipping data.
            if (!WriteOutputBlock(kChunkBytes)) return;
            z.next_out = s.abOutput;
            z.avail_out = kChunkBytes;
        }
    }
}

void EndOutputStream() {
    SettlePump();
    if (deflateEnd(&g_Stream.zStream) != Z_OK) WriteDebugLog("deflateEnd: %s\n", ZlibMessage());
}

bool FinishOutputStream(PageState* pState) {
    // Nothing was started (no PJL header written), or the job has ended.
    if (!g_Stream.bStarted) return false;
    SettlePump();
    if (g_Stream.pSpoolFile) DropSpoolPage();
    // No page start came (no pixel data, or SIGTERM first): the stream still
    // opens with the sync word, so the printer gets an empty raster stream.
    if (pState->pEngineParams->nSpoolFileNo == 0) HoldSyncWord();

    g_Stream.bFinal = 1;
    PumpPendingSpoolFile();
    EndOutputStream();
    g_Stream.bStarted = false;
    return true;
}

int PjlWrite(const void* pData, size_t nLength) {
    if (nLength == 0) return 1;
    SettlePump();
    return WriteToSink(pData, nLength) ? 1 : 0;
}

void FlushJobOutput() {
    // A running pump flushes when its page is done; here it would only wait
    // for the pump's writes.
    if (!g_Pump.bRunning) fflush(stdout);
}

void SettleOutputStream() { SettlePump(); }

void SetOutputSink(OutputWriteFn pfnWrite, void* pContext) {
    SettlePump();
    g_pfnWrite = pfnWrite ? pfnWrite : WriteToStdout;
    g_pWriteContext = pfnWrite ? pContext : nullptr;
}

int WriteToStdout(void*, const uint8_t* pData, size_t nSize) {
    return fwrite(pData, 1, nSize, stdout) == nSize ? 0 : -1;
}

int WriteSpoolData(const void* pData, size_t nLength) {
    if (!g_Stream.pSpoolFile) return 1;
    if (nLength == 0) return 0;
    if (fwrite(pData, nLength, 1, g_Stream.pSpoolFile.get()) == 1) return 0;
    if (g_Stream.nSpoolErrno == 0) g_Stream.nSpoolErrno = errno ? errno : EIO;
    return 1;
}

int CloseSpoolFile() {
    if (!g_Stream.pSpoolFile) return 1;
    // Buffered writes show their failure only when they reach the file.
    FILE* pFile = g_Stream.pSpoolFile.release();
    bool bFailed = g_Stream.nSpoolErrno != 0 || ferror(pFile);
    if (fflush(pFile) != 0 && g_Stream.nSpoolErrno == 0) g_Stream.nSpoolErrno = errno;
    if (fclose(pFile) != 0 && g_Stream.nSpoolErrno == 0) g_Stream.nSpoolErrno = errno;
    bFailed = bFailed || g_Stream.nSpoolErrno != 0;
    if (!bFailed) {
        // The page is complete: it goes into the stream while the next
        // page is read.
        if (g_Stream.nPendingSpoolNo == g_Stream.nSpoolNo && StartPump(g_Stream.nSpoolNo))
            g_Stream.nPendingSpoolNo = 0;
        return 0;
    }
    SettlePump();

    // A page cut short would make the printer read the rest of the stream
    // out of step, so the whole page is left out.
    fprintf(stderr, "ERROR: Cannot write page spool file %s: %s\n", g_Stream.szSpoolPath,
            strerror(g_Stream.nSpoolErrno ? g_Stream.nSpoolErrno : EIO));
    DropSpoolPage();
    return 1;
}

void DropSpoolPage() {
    g_Stream.pSpoolFile.reset();
    g_Stream.nSpoolErrno = 0;
    if (g_Stream.nSpoolNo == 0) return;
    unlink(g_Stream.szSpoolPath);
    if (g_Stream.nPendingSpoolNo == g_Stream.nSpoolNo) g_Stream.nPendingSpoolNo = 0;
    // File 1 carried the sync word, which the stream still needs.
    if (g_Stream.nSpoolNo == 1) HoldSyncWord();
    g_Stream.nSpoolNo = 0;
}

bool HasSpoolFile() { return static_cast<bool>(g_Stream.pSpoolFile); }
