// Helpers shared by the test programs: temporary trees, files and child
// processes with captured output.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace qdtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
void RemoveTree(const std::string& path);
void MakeDirs(const std::string& path);

struct ProcessResult {
    int exitStatus = -1;  // exit status, or -1 when a signal ended it
    int termSignal = 0;   // the signal that ended it, else 0
    int pid = -1;         // the child's process id (names its temporary files)
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string argv0;                  // program name as the child sees it; empty: the path
    std::string stdinData;              // fed to standard input, which is then closed
    std::vector<std::string> setEnv;    // "NAME=VALUE"
    std::vector<std::string> unsetEnv;  // "NAME"
    std::string workDir;                // empty: unchanged
    // When set, SIGTERM is sent this many milliseconds after the start.
    int termAfterMs = -1;
    // When set, the child's standard input is this file instead of a pipe.
    std::string stdinPath;
    // When set, the child's file-size limit (RLIMIT_FSIZE) in bytes; SIGXFSZ
    // is ignored there, so a write beyond it fails with EFBIG.
    long long fileSizeLimit = -1;
    // When set, the child's file-creation mask.
    int umaskValue = -1;
    // When set, SIGKILL is sent this many microseconds after the start.
    long killAfterUs = -1;
    // When set, SIGTERM is sent this many microseconds after the start
    // (with stdinPath, so the child's input does not wait for the sender).
    long termAfterUs = -1;
};

// Runs path with args (argv[1...]) and waits for it.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options = ProcessOptions());

// False in builds whose programs cannot be started as processes.
bool CanSpawn();

// Ghostscript (gs in PATH), which the wrapper's and the page placement's
// tests run: "" where it is found, else why those tests cannot run here.
std::string GhostscriptMissing();

// True where every test must run rather than skip for a missing program
// (QD_REQUIRE_E2E=1, as in the CI run, whose install step provides them).
bool RequireEveryTest();

// Names a table-driven case after its pszName sentence, with everything but
// letters and digits turned into '_'.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.pszName; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

}  // namespace qdtest

#define QD_REQUIRE_SPAWN()                                                           \
    do {                                                                             \
        if (!qdtest::CanSpawn())                                                     \
            GTEST_SKIP() << "programs cannot be started as processes in this build"; \
    } while (0)

// A skip with its reason where Ghostscript is missing, a failure where
// every test must run.
#define QD_REQUIRE_GHOSTSCRIPT()                                                   \
    do {                                                                           \
        const std::string qdWhyNoGs = qdtest::GhostscriptMissing();                \
        if (!qdWhyNoGs.empty()) {                                                  \
            if (qdtest::RequireEveryTest())                                        \
                FAIL() << qdWhyNoGs << " (QD_REQUIRE_E2E=1: every test must run)"; \
            GTEST_SKIP() << qdWhyNoGs;                                             \
        }                                                                          \
    } while (0)

#endif
