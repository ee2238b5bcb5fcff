// Error messages by code, the debug log and the trace operation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <memory>

#include "qd_resources.h"
#include "qdfiletool.h"

const char* g_pszDebugLogPath = "/tmp/qd_lprng_debuglog.txt";

namespace {

// pszWithText is used when a text is given; codes without it ignore any
// text, codes without pszPlain always print their text.
struct Message {
    const char* pszWithText;
    const char* pszPlain;
};

constexpr Message kMessages[] = {
    {"Error: %s :cannot open file !!\n", "Error: cannot open file !!\n"},
    {"Error: %s :invalid option !!\n", "Error: invalid option !!\n"},
    {nullptr, "Error: exception handling !!\n"},
    {nullptr, "Error: section not found !!\n"},
    {nullptr, "Error: invalid printer name at rc-file !!\n"},
    {"Error: %s :invalid format found in paperinf !!\n", nullptr},
    {"Error: %s: paper info not found in paperinf !!\n", nullptr},
    {"Error: %s: this model is not supported !!\n", nullptr},
    {nullptr, "Error: memory allocation failed !!\n"},
    {nullptr, "Error: error occurred at print phase !!\n"},
    {"Error: %s :prohibited item is selected !!\n", "Error: prohibited item is selected !!\n"},
    {"Error: %s :out of setting range !!\n", "Error: out of setting range !!\n"},
};
constexpr unsigned kMessageCount = sizeof(kMessages) / sizeof(kMessages[0]);

// Opened by the first WriteDebugLog and kept for the rest of the process.
UniqueFile g_pDebugLog;

// The log lies in a directory that anyone may write to, so a link or a
// special file planted under its name must not be opened: no following of
// symbolic links, no blocking on a FIFO, and only a regular file accepted.
FILE* OpenDebugLog() {
    UniqueFd fd(open(g_pszDebugLogPath,
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.get() < 0) return nullptr;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    FILE* pFile = fdopen(fd.get(), "a");
    if (pFile) fd.release();
    return pFile;
}

// Standard output may be the print job, so the failure goes to standard
// error. The process goes on: its caller ends the job with its cleanup.
int FailDebugLog(const char* pszFormat) {
    fprintf(stderr, pszFormat, g_pszDebugLogPath);
    return -1;
}

}  // namespace

unsigned ReportError(unsigned code, const char* pszText) {
    if (code < 1 || code > kMessageCount) return code;
    const Message& message = kMessages[code - 1];
    if (message.pszWithText && (pszText || !message.pszPlain))
        fprintf(stderr, message.pszWithText, pszText ? pszText : "");
    else
        fputs(message.pszPlain, stderr);
    return code;
}

int WriteDebugLog(const char* pszFormat, ...) {
    if (!g_pDebugLog) {
        g_pDebugLog.reset(OpenDebugLog());
        if (!g_pDebugLog) return FailDebugLog("\n!!! log file open error.!!! [%s]\n");
    }

    va_list args;
    va_start(args, pszFormat);
    const int nCount = vfprintf(g_pDebugLog.get(), pszFormat, args);
    va_end(args);
    // A buffered write only fails for certain when it reaches the file.
    if (nCount < 0 || fflush(g_pDebugLog.get()) != 0)
        return FailDebugLog("\n!!! log file write error.!!! [%s]\n");
    return nCount;
}

int DebugTrace(const char*, ...) { return 0; }
