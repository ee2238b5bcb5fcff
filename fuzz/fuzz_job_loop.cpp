// Runs whole jobs of a small page (up to 8 x 4 pixels) over a fuzzed PPM
// stream, with the job settings taken from the first two bytes. Standard
// output goes to an in-memory file. Every job that the filter calls printed
// must decode as a complete job, a job without pages writes nothing, and no
// spool or copy file may be left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "job_loop.h"
#include "print_stream.h"
#include "pwgdecode.h"
#include "qdfiletool.h"

namespace {

// The job's standard output, the stream on it and its private TMPDIR for
// the copy file.
struct JobSandbox {
    qdfuzz::MemoryFile out{"stdout"};
    UniqueOutputStream stream{OpenOutputStream(WriteToStdout, nullptr)};
    std::string tmpDir;
    std::string spoolPrefix = "ec_tmppage_" + std::to_string(getpid()) + "_";

    JobSandbox() {
        const char* pszBase = getenv("TMPDIR");
        std::string pattern =
            std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/qdfuzzjob.XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        tmpDir = pattern;
        setenv("TMPDIR", tmpDir.c_str(), 1);
        fflush(stdout);
        if (dup2(out.fd(), STDOUT_FILENO) < 0) abort();
    }
    ~JobSandbox() { rmdir(tmpDir.c_str()); }

    void StartJob() {
        fflush(stdout);
        out.Fill(nullptr, 0);
        clearerr(stdout);
        fseek(stdout, 0, SEEK_SET);
    }

    std::string Output() {
        fflush(stdout);
        struct stat st;
        FUZZ_CHECK(fstat(out.fd(), &st) == 0);
        std::string data(static_cast<size_t>(st.st_size), '\0');
        FUZZ_CHECK(pread(out.fd(), &data[0], data.size(), 0) == static_cast<ssize_t>(data.size()));
        return data;
    }

    // Counts our spool files in /tmp and anything in the copy directory.
    int LeftFiles() const {
        int nLeft = 0;
        for (const auto& dir : {std::string("/tmp"), tmpDir}) {
            DIR* pDir = opendir(dir.c_str());
            FUZZ_CHECK(pDir != nullptr);
            while (const dirent* pEntry = readdir(pDir)) {
                const std::string name = pEntry->d_name;
                if (name == "." || name == "..") continue;
                if (dir != "/tmp" || name.compare(0, spoolPrefix.size(), spoolPrefix) == 0) ++nLeft;
            }
            closedir(pDir);
        }
        return nLeft;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static JobSandbox sandbox;
    if (nSize < 2) return 0;

    // Byte 0: copies 0 to 3, collate, colour mode, duplex and blank skipping.
    // Byte 1: page width 1 to 8 and height 1 to 4.
    const uint8_t nSettings = pData[0];
    const uint8_t nSize2 = pData[1];
    ResetRcInfo();
    FUZZ_CHECK(SetSelectionParam(kQDSkipBlank, (nSettings & 0x80) ? "ON" : "OFF", &g_RcInfo, 0) ==
               0);
    JobOptions options;
    memset(&options, 0, sizeof options);
    options.nCopies = static_cast<int16_t>(nSettings & 3);
    options.nCollate = static_cast<int16_t>((nSettings >> 2) & 1);
    options.nColorMode = static_cast<int16_t>(((nSettings >> 3) & 3) % 3);
    options.nDuplex = static_cast<int16_t>(((nSettings >> 5) & 3) % 3);
    options.nPageWidth = static_cast<int16_t>((nSize2 & 7) + 1);
    options.nPageHeight = static_cast<int16_t>(((nSize2 >> 3) & 3) + 1);
    options.nBytesPerLine = options.nPageWidth * 3;
    options.nPaperSize = 9;
    options.nResolution = 2;

    // A copy, since the stream is opened over writable memory.
    std::string pages(reinterpret_cast<const char*>(pData + 2), nSize - 2);
    pages.push_back('\0');  // fmemopen wants a buffer of at least one byte
    options.pInputFile = fmemopen(&pages[0], nSize - 2, "rb");
    FUZZ_CHECK(options.pInputFile != nullptr);

    sandbox.StartJob();
    const int nStatus = RunJob(&options, &kPwgPrinterFunctions, sandbox.stream.get());
    fclose(options.pInputFile);
    const std::string out = sandbox.Output();

    FUZZ_CHECK(sandbox.LeftFiles() == 0);
    FUZZ_CHECK(nStatus == 0 || nStatus == 1);
    if (nStatus == 1) {
        FUZZ_CHECK(out.empty());
        return 0;
    }
    PwgJob job;
    DecodeError error;
    const bool bDecoded =
        DecodeJob(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &job, &error);
    if (!bDecoded)
        fprintf(stderr, "job does not decode at %zu: %s\n", error.offset, error.message.c_str());
    FUZZ_CHECK(bDecoded);
    for (const PwgPage& page : job.pages) {
        FUZZ_CHECK(page.width == static_cast<uint32_t>(options.nPageWidth));
        FUZZ_CHECK(page.height == static_cast<uint32_t>(options.nPageHeight));
    }
    return 0;
}
