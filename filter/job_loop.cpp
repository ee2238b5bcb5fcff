// The job and page loop: one PPM page after the other goes into the band
// buffer and through the printer functions, once per copy. With collation
// off, the later copies of a page come from a copy file, so the input is
// read only once. SIGTERM during a page copy ends the job properly.

#include "job_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fd_write.h"
#include "output_stream.h"
#include "ppm_reader.h"
#include "qd_resources.h"
#include "qdfiletool.h"
#include "temp_room.h"

namespace {

constexpr int kMaxTempFileAttempts = 1000;
constexpr int kStatusPageTooLarge = 6;
// The job's output failed: the status of every job that cannot be delivered.
constexpr int kStatusOutputFailed = 1;
// Bytes of room the copy file's message names when it cannot be created.
constexpr uint64_t kNoSize = 0;

// SIGTERM has no handler. From the first page copy on it is blocked and
// taken, with a zero wait, only where no write to standard output, a spool
// file or the copy file is half done; there the job end it asks for is run.
// Besides being safe with the writer's compressing thread, this avoids a
// fault of qemu-user 7.2 (how the i386 build is tested): a handler that
// returns while another thread exists corrupts the main thread's
// thread-local storage. The writer's thread blocks every signal.
class SigtermGate {
public:
    SigtermGate() = default;
    ~SigtermGate() { Close(); }
    SigtermGate(const SigtermGate&) = delete;
    SigtermGate& operator=(const SigtermGate&) = delete;

    // A page copy starts: SIGTERM that came since the last one (the loop
    // ignores it between page copies) is dropped, and from now on it waits
    // for Taken.
    void Open() {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        if (!m_bHeld) {
            pthread_sigmask(SIG_BLOCK, &term, &m_oldMask);
            // An inherited "ignored" must not drop the signal: blocked, the
            // default action never runs.
            signal(SIGTERM, SIG_DFL);
            m_bHeld = true;
        }
        while (TakePending()) {
        }
    }

    // True once SIGTERM came during a page copy.
    bool Taken() {
        if (!m_bTaken && m_bHeld && TakePending()) m_bTaken = true;
        return m_bTaken;
    }

    // The job is over: SIGTERM is ignored from now on, as between page
    // copies, and what was pending is dropped.
    void Close() {
        if (!m_bHeld) return;
        signal(SIGTERM, SIG_IGN);
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
        m_bHeld = false;
    }

private:
    static bool TakePending() {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        const struct timespec noWait = {0, 0};
        return sigtimedwait(&term, nullptr, &noWait) == SIGTERM;
    }

    bool m_bHeld = false;
    bool m_bTaken = false;
    sigset_t m_oldMask;
};

// The page end of this filter has nothing to do.
int16_t EndPageNothing(JobOptions*, PageState*) { return 0; }

bool MultiplySize(int32_t nBytes, int32_t nLines, size_t* pnResult) {
    return !__builtin_mul_overflow(static_cast<size_t>(nBytes), static_cast<size_t>(nLines),
                                   pnResult);
}

// The temporary file that holds the page in hand while its copies are made.
class CopyFile {
public:
    CopyFile() = default;
    ~CopyFile() { Drop(); }
    CopyFile(const CopyFile&) = delete;
    CopyFile& operator=(const CopyFile&) = delete;

    bool IsOpen() const { return m_nFd >= 0; }

    bool Create() {
        m_nFd = CreateTempFile(m_szPath, sizeof m_szPath);
        m_nErrno = IsOpen() ? 0 : errno ? errno : EIO;
        m_nReadOffset = 0;
        return IsOpen();
    }

    // Later copies read the page again from the start.
    void Rewind() { m_nReadOffset = 0; }

    // The room is taken first, in one step: a page that does not fit
    // fails at once, rather than after filling the directory to its last
    // byte, where Ghostscript and other jobs keep their files too. File
    // systems that cannot reserve room get the bytes written as they are.
    bool Write(const uint8_t* pData, size_t nBytes) {
        const int nReserved = posix_fallocate(m_nFd, 0, static_cast<off_t>(nBytes));
        if (nReserved != 0 && nReserved != EOPNOTSUPP && nReserved != EINVAL) {
            m_nErrno = nReserved;
            return false;
        }
        if (WriteAll(m_nFd, pData, nBytes) == 0) return true;
        m_nErrno = errno ? errno : EIO;
        return false;
    }

    // Fills the whole block; the end of the file is a failure.
    bool ReadAll(uint8_t* pData, size_t nBytes) {
        while (nBytes > 0) {
            const ssize_t nRead = pread(m_nFd, pData, nBytes, m_nReadOffset);
            if (nRead < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (nRead <= 0) {
                m_nErrno = nRead < 0 ? errno : 0;
                return false;
            }
            pData += nRead;
            nBytes -= static_cast<size_t>(nRead);
            m_nReadOffset += nRead;
        }
        return true;
    }

    // Closes and deletes the file; nothing when there is none.
    void Drop() {
        if (m_nFd < 0) return;
        close(m_nFd);
        unlink(m_szPath);
        m_nFd = -1;
    }

    // errno of the last failed call; 0 when a read found the end of the
    // file.
    int LastErrno() const { return m_nErrno; }

private:
    int m_nFd = -1;
    int m_nErrno = 0;
    off_t m_nReadOffset = 0;
    char m_szPath[kCopyPathSize] = {};
};

// The directory CreateTempFile makes the copy file in.
const char* CopyFileDir() {
    const char* pszDir = getenv("TMPDIR");
    return pszDir && *pszDir ? pszDir : "/tmp";
}

// One job: its page record, its function table, the band buffer and the
// copy file, all released when the job is over.
class JobRun {
public:
    JobRun(JobOptions* pOptions, OutputStream* pStream) : m_pOptions(pOptions) {
        m_state.pStream = pStream;
    }
    int Run(const FunctionTable* pPrinterFunctions);

private:
    void SetFunctionTable(const FunctionTable* pPrinterFunctions);
    void ClearFunctionTable() { memset(&m_table, 0, sizeof m_table); }
    bool ReserveBandBlock(size_t nBytes);
    int ReservePage();
    int AllocBandBuffer(int32_t nBytes, int16_t nLines);
    void FreeBandBuffer();
    int16_t StartSheet(int64_t nSheet);
    int16_t ReadPage();
    void FinishPage();
    void StopCopies(const char* pszCause, int nCopiesMade);
    void CopyFileFailed(int nErrno, bool bCreating, uint64_t nNeeded);
    void ReportMissingCopies() const;
    int EndJob(int16_t nPageStatus);
    int EndOnSigterm();

    JobOptions* m_pOptions;
    PageState m_state{};
    FunctionTable m_table{};
    std::unique_ptr<EngineParams> m_pEngineParams;
    // The block behind the band buffer: taken once per job and reused by
    // every page and copy, since a page is a band of up to hundreds of MB.
    UniqueBlock m_pBandBlock;
    size_t m_nBandCapacity = 0;
    size_t m_nBandBytes = 0;
    int m_nCopyCount = 1;
    int m_nCopyIndex = 0;
    CopyFile m_copyFile;
    // The copy file failed on the page in hand: its later copies cannot be
    // made, and none of this copy has been printed.
    bool m_bCopyUnread = false;
    // The input ended where the page in hand's pixels should be: it has no
    // copies to make.
    bool m_bNoPixels = false;
    // Pages read so far, the one in hand included.
    int64_t m_nPagesRead = 0;
    // Uncollated copies that could not all be made: the copies asked for,
    // the first page with fewer (0: none), the copies made of it (every
    // later page gets one) and why.
    int m_nCopiesAsked = 1;
    int64_t m_nShortPage = 0;
    int m_nShortPageCopies = 0;
    char m_szCopyCause[kTempCauseSize] = {};
    SigtermGate m_sigterm;
};

void JobRun::SetFunctionTable(const FunctionTable* pPrinterFunctions) {
    m_table = *pPrinterFunctions;
    if (!m_table.pfnEndPage) m_table.pfnEndPage = EndPageNothing;
}

bool JobRun::ReserveBandBlock(size_t nBytes) {
    if (nBytes <= m_nBandCapacity) return true;
    // Let go of the old block first, so two are never held at once.
    m_pBandBlock.reset();
    m_nBandCapacity = 0;
    m_pBandBlock.reset(AllocLargeBlock(nBytes));
    if (!m_pBandBlock) return false;
    m_nBandCapacity = nBytes;
    return true;
}

// Job start sets the band to the whole page, so the page's block is taken
// before anything is read or written: a paper too large for memory is
// refused before the first byte of output.
int JobRun::ReservePage() {
    const int32_t nBytesPerLine = m_pOptions->nBytesPerLine;
    const int16_t nPageHeight = m_pOptions->nPageHeight;
    if (nBytesPerLine <= 0 || nPageHeight <= 0) return 0;
    size_t nPageBytes = 0;
    if (MultiplySize(nBytesPerLine, nPageHeight, &nPageBytes) && ReserveBandBlock(nPageBytes))
        return 0;
    fprintf(stderr, "ERROR: Paper %s: a page of %d x %d pixels does not fit in memory\n",
            PaperName(&g_RcInfo), m_pOptions->nPageWidth, nPageHeight);
    return kStatusPageTooLarge;
}

int JobRun::AllocBandBuffer(int32_t nBytes, int16_t nLines) {
    // A band without lines would never move the page forward.
    if (nBytes <= 0 || nLines <= 0) {
        fputs("Invalid Parameter(s).\n", stderr);
        return 1;
    }
    size_t nBandBytes = 0;
    if (!MultiplySize(nBytes, nLines, &nBandBytes) || !ReserveBandBlock(nBandBytes)) {
        fputs("ERROR: Insufficient memory!\n", stderr);
        return 1;
    }
    m_nBandBytes = nBandBytes;
    m_state.pBandBuffer = m_pBandBlock.get();
    return 0;
}

// The band is no longer in hand; its block stays for the next one.
void JobRun::FreeBandBuffer() {
    m_state.pBandBuffer = nullptr;
    m_nBandBytes = 0;
}

int16_t JobRun::StartSheet(int64_t nSheet) {
    m_sigterm.Open();
    if (nSheet == 1) m_table.pfnStartJob(m_pOptions, &m_state);
    return 0;
}

// Reads one page copy band by band and hands each band to the printer
// functions. Returns early, with the status so far, when SIGTERM came.
int16_t JobRun::ReadPage() {
    if (m_pOptions->nPageHeight <= 0) return 0;
    int32_t nLinesDone = 0;
    int16_t nStatus = 0;
    for (;;) {
        if (AllocBandBuffer(m_pOptions->nBytesPerLine, m_state.nBandLines) != 0) return 1;
        uint8_t* pBand = m_pBandBlock.get();
        const size_t nBytes = m_nBandBytes;

        if (m_nCopyIndex == 0) {
            const size_t nRead = fread(pBand, 1, nBytes, m_pOptions->pInputFile);
            if (nRead == 0) {
                fputs("ERROR:   Reading pixels failed\n", stderr);
                FreeBandBuffer();
                m_bNoPixels = true;
                return nStatus;
            }
            // The block is reused, so what a short read left is cleared:
            // a page cut short prints with the missing bytes as zeros.
            memset(pBand + nRead, 0, nBytes - nRead);
            if (m_copyFile.IsOpen() && !m_copyFile.Write(pBand, nBytes)) {
                fputs(
                    "ERROR: Writing raster data to temporary file failed,just ONE copy will be "
                    "printed!\n",
                    stderr);
                CopyFileFailed(m_copyFile.LastErrno(), false, nBytes);
            }
        } else {
            if (!m_copyFile.IsOpen() || !m_copyFile.ReadAll(pBand, nBytes)) {
                fputs("ERROR: Reading raster data from temporary file failed!\n", stderr);
                char szCause[kTempCauseSize];
                const int nErrno = m_copyFile.LastErrno();
                snprintf(szCause, sizeof szCause,
                         "the copy file of page %lld in %s cannot be read back: %s",
                         static_cast<long long>(m_nPagesRead), CopyFileDir(),
                         nErrno != 0 ? strerror(nErrno) : "it ends early");
                StopCopies(szCause, m_nCopyIndex);
                m_bCopyUnread = true;
                FreeBandBuffer();
                return 0;
            }
        }

        if (nStatus != 0 || m_sigterm.Taken()) {
            FreeBandBuffer();
            return nStatus;
        }
        const int16_t nStartStatus = m_table.pfnStartPage(m_pOptions, &m_state);
        if (nStartStatus != 0 || m_sigterm.Taken()) {
            FreeBandBuffer();
            return nStartStatus;
        }
        nStatus = m_table.pfnPageData(m_pOptions, &m_state);
        FreeBandBuffer();

        nLinesDone += m_state.nBandLines;
        if (nLinesDone >= m_pOptions->nPageHeight) return nStatus;
    }
}

// The page copy's bytes leave now rather than with the next page's.
void JobRun::FinishPage() {
    if (m_table.pfnEndPage(m_pOptions, &m_state) == 0) FlushOutputStream(m_state.pStream);
}

// The copy file failed on the page in hand after nCopiesMade of its
// copies: this and every later page get one copy, so the document is
// printed whole once, and the job's end says what is missing.
void JobRun::StopCopies(const char* pszCause, int nCopiesMade) {
    m_copyFile.Drop();
    m_nCopyCount = 1;
    if (m_nShortPage != 0) return;
    m_nShortPage = m_nPagesRead;
    m_nShortPageCopies = nCopiesMade;
    snprintf(m_szCopyCause, sizeof m_szCopyCause, "%s", pszCause);
}

// The copy file of the page in hand could not be created, or written with
// the page's nNeeded bytes: its first copy is printed from the input.
void JobRun::CopyFileFailed(int nErrno, bool bCreating, uint64_t nNeeded) {
    // Gone first, so the free room named is what the file could have had.
    m_copyFile.Drop();
    char szWhat[64];
    snprintf(szWhat, sizeof szWhat, "the copy file of page %lld",
             static_cast<long long>(m_nPagesRead));
    char szCause[kTempCauseSize];
    DescribeTempFileFailure(nErrno, bCreating, CopyFileDir(), szWhat, nNeeded, szCause,
                            sizeof szCause);
    StopCopies(szCause, 1);
}

std::string PageRange(int64_t nFirst, int64_t nLast) {
    if (nFirst == nLast) return "page " + std::to_string(nFirst);
    return "pages " + std::to_string(nFirst) + " to " + std::to_string(nLast);
}

std::string CopiesOf(int nMade, int nAsked) {
    return std::to_string(nMade) + (nMade == 1 ? " copy of " : " copies of ") +
           std::to_string(nAsked);
}

// "ERROR: Printed 1 copy of 2 of pages 3 to 10: no room in ...": how many
// copies were made of which pages, and why not all.
void JobRun::ReportMissingCopies() const {
    std::string made;
    int64_t nFirstOnce = m_nShortPage;
    if (m_nShortPageCopies > 1) {
        made = CopiesOf(m_nShortPageCopies, m_nCopiesAsked) + " of page " +
               std::to_string(m_nShortPage);
        ++nFirstOnce;
    }
    if (nFirstOnce <= m_nPagesRead) {
        if (!made.empty()) made += " and ";
        made += CopiesOf(1, m_nCopiesAsked) + " of " + PageRange(nFirstOnce, m_nPagesRead);
    }
    fprintf(stderr, "ERROR: Printed %s: %s\n", made.c_str(), m_szCopyCause);
}

// A job whose output failed, or that lost a page or a copy (each reported
// where it was found), must not pass for printed.
int JobRun::EndJob(int16_t nPageStatus) {
    const int nEndStatus = m_table.pfnEndJob(&m_state);
    m_sigterm.Close();
    ClearFunctionTable();
    m_copyFile.Drop();
    if (nEndStatus != 0 && nEndStatus != kPageLost) return kStatusOutputFailed;
    if (nPageStatus == kPageLost || nEndStatus == kPageLost) return kStatusPagesMissing;
    if (m_nShortPage != 0) {
        ReportMissingCopies();
        return kStatusPagesMissing;
    }
    fputs("INFO: The printer is ready to print.\n", stderr);
    return 0;
}

// What SIGTERM asks for, run at a safe point: padding, then the job end.
int JobRun::EndOnSigterm() {
    static const uint8_t kPad[kSigtermPadBytes] = {};
    PjlWrite(m_state.pStream, kPad, sizeof kPad);
    const int nEndStatus = m_table.pfnEndJob(&m_state);
    m_sigterm.Close();
    FreeBandBuffer();
    m_pBandBlock.reset();
    m_nBandCapacity = 0;
    m_copyFile.Drop();
    ClearFunctionTable();
    // A cancelled job ends with 0 whatever it lost; only a job the printer
    // could not be given whole fails.
    return nEndStatus != 0 && nEndStatus != kPageLost ? kStatusOutputFailed : 0;
}

int JobRun::Run(const FunctionTable* pPrinterFunctions) {
    // A reader that goes away (the spooler gave up) must not kill the filter
    // with its spool and copy files on disk: the write fails instead, and
    // the loop ends the job and removes them.
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit must fail the write that passes it, which the loop
    // reports, rather than kill the filter in the middle of the job.
    signal(SIGXFSZ, SIG_IGN);
    SetFunctionTable(pPrinterFunctions);
    m_pEngineParams.reset(new (std::nothrow) EngineParams());
    if (!m_pEngineParams) {
        fputs("molloc fasle\n", stderr);
        return 1;
    }
    m_state.pEngineParams = m_pEngineParams.get();
    const int nReserveStatus = ReservePage();
    if (nReserveStatus != 0) return nReserveStatus;

    int64_t nSheet = 0;
    for (;;) {
        const int nHeader = ReadPpmHeader(m_pOptions->pInputFile);
        if (nHeader == -1) ReportError(kErrPrintPhase, nullptr);
        if (nHeader != 0) break;

        if (m_nPagesRead++ == 0) {
            m_nCopyCount = m_pOptions->nCopies;
            if (m_pOptions->nCollate == 1 || m_nCopyCount < 2) m_nCopyCount = 1;
            m_nCopiesAsked = m_nCopyCount;
        }
        m_state.nPageNumber = static_cast<int32_t>(m_nPagesRead);
        const bool bUseCopyFile = m_pOptions->nCollate == 0 && m_nCopyCount > 1;
        m_bCopyUnread = false;
        m_bNoPixels = false;
        for (m_nCopyIndex = 0; m_nCopyIndex < m_nCopyCount; ++m_nCopyIndex) {
            // The sheet starts first: from then on SIGTERM only raises the
            // flag, so it cannot end the process between creating the copy
            // file and deleting it.
            StartSheet(++nSheet);
            if (bUseCopyFile && m_nCopyIndex == 0 && !m_copyFile.Create()) {
                fputs("ERROR: Unable to create a temporay file\n", stderr);
                CopyFileFailed(m_copyFile.LastErrno(), true, kNoSize);
            }
            if (bUseCopyFile && m_nCopyIndex > 0) m_copyFile.Rewind();
            const int16_t nStatus = ReadPage();
            if (m_sigterm.Taken()) return EndOnSigterm();
            // Nothing of this copy was printed.
            if (m_bCopyUnread) break;
            FinishPage();
            if (bUseCopyFile && m_nCopyIndex == m_nCopyCount - 1) m_copyFile.Drop();
            if (m_sigterm.Taken()) return EndOnSigterm();
            if (nStatus != 0) return EndJob(nStatus);
            // Nothing to copy: the later copies are not missing pages.
            if (m_bNoPixels) {
                m_copyFile.Drop();
                break;
            }
        }
    }

    if (m_nPagesRead == 0) {
        ClearFunctionTable();
        fputs("ERROR: No pages found!\n", stderr);
        return 1;
    }
    return EndJob(0);
}

}  // namespace

int RunJob(JobOptions* pOptions, const FunctionTable* pPrinterFunctions, OutputStream* pStream) {
    JobRun job(pOptions, pStream);
    return job.Run(pPrinterFunctions);
}

int CreateTempFile(char* pszBuffer, size_t nSize) {
    if (nSize < 2) return -1;
    // An empty TMPDIR names no directory; it is taken as unset.
    const char* pszDir = CopyFileDir();

    for (int nAttempt = 0; nAttempt < kMaxTempFileAttempts; ++nAttempt) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        const int nLen = snprintf(pszBuffer, nSize - 1, "%s/%08lx%05lx", pszDir,
                                  static_cast<unsigned long>(now.tv_sec),
                                  static_cast<unsigned long>(now.tv_usec));
        // A cut name could point into another directory: refuse it.
        if (nLen < 0 || static_cast<size_t>(nLen) >= nSize - 1) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int nFd = open(pszBuffer, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nFd >= 0) return nFd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}
