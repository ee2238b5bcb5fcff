/*
 * Gives tests a temporary tree to work in and runs programs as child processes whose output it
 * captures. TempDir creates its directory on construction and hands it to RemoveTree on
 * destruction. RunProcess connects three pipes to a child, serves them from one poll loop until
 * both output streams end, and then collects the exit status. That loop relies on SIGPIPE being
 * ignored for the whole process, which is set up during static initialisation, so that a write to
 * a vanished reader returns an error.
 */
#include "test_support.h"

#include "child_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qdtest {

namespace {
// A child that exits before reading all its input must not kill the test.
const bool kSigpipeIgnored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();
}  // namespace

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qdtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable copy with its own
    // terminating NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() { RemoveTree(m_path); }

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

namespace {
// Entries are removed, never changed: a chmod here would follow a link and
// change the file it points to, such as the program under test.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    // The result is ignored and 0 returned, so an entry that cannot be removed does not stop the
    // walk.
    remove(path);
    return 0;
}
// Directories a test made read-only must still be emptied.
int OpenUp(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
    (void)st;
    return 0;
}
}  // namespace

void RemoveTree(const std::string& path) {
    // The first walk reaches a directory before its contents and restores the owner's rights. The
    // second goes depth first, so a directory is already emptied when remove gets to it. FTW_PHYS
    // keeps both from following links out of the tree.
    nftw(path.c_str(), OpenUp, 16, FTW_PHYS);
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void MakeDirs(const std::string& path) {
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". Results are ignored, so
    // existing directories do no harm.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

bool CanSpawn() {
    const char* flag = getenv("QD_TEST_SPAWN");
    return !flag || strcmp(flag, "0") != 0;
}

std::string GhostscriptMissing() {
    if (!FindInPath("gs").empty()) return "";
    return "Ghostscript (gs) is not in PATH on this machine: install the Debian package "
           "ghostscript (tools/install-deps.sh does)";
}

bool RequireEveryTest() {
    const char* flag = getenv("QD_REQUIRE_E2E");
    return flag && strcmp(flag, "1") == 0;
}

namespace {
long long NowMs() {
    struct timespec ts;
    // The monotonic clock keeps the deadline in RunProcess unaffected by changes to the system
    // time.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    // The child's ends are close-on-exec, so it keeps only its own streams.
    Pipe in, out, err;
    if (MakePipe(&in) != 0 || MakePipe(&out) != 0 || MakePipe(&err) != 0)
        throw std::runtime_error("pipe failed");
    ChildLaunch launch;
    launch.argv.push_back(options.argv0.empty() ? path : options.argv0);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.path = path;
    launch.setEnv = options.setEnv;
    launch.unsetEnv = options.unsetEnv;
    launch.stdinFd = in.readEnd.get();
    launch.stdinPath = options.stdinPath;
    launch.stdoutFd = out.writeEnd.get();
    launch.stderrFd = err.writeEnd.get();
    launch.workDir = options.workDir;
    launch.fileSizeLimit = options.fileSizeLimit;
    launch.umaskValue = options.umaskValue;
    const pid_t pid = StartChild(launch);
    if (pid < 0) throw std::runtime_error("fork failed");
    // While the parent held a write end of the output pipes, its reads would never see end of
    // file.
    in.readEnd.reset();
    out.writeEnd.reset();
    err.writeEnd.reset();
    if (!options.stdinPath.empty()) in.writeEnd.reset();
    // A blocking write of large input could deadlock with a child that is itself blocked on a full
    // output pipe.
    for (const UniqueFd* pFd : {&in.writeEnd, &out.readEnd, &err.readEnd})
        if (*pFd) fcntl(pFd->get(), F_SETFL, fcntl(pFd->get(), F_GETFL) | O_NONBLOCK);

    if (options.killAfterUs >= 0) {
        usleep(static_cast<useconds_t>(options.killAfterUs));
        kill(pid, SIGKILL);
    }
    if (options.termAfterUs >= 0) {
        usleep(static_cast<useconds_t>(options.termAfterUs));
        kill(pid, SIGTERM);
    }

    ProcessResult result;
    result.pid = static_cast<int>(pid);
    size_t written = 0;
    if (options.stdinData.empty()) in.writeEnd.reset();
    long long start = NowMs();
    bool termSent = options.termAfterMs < 0;
    char buf[65536];
    while (out.readEnd || err.readEnd) {
        struct pollfd fds[3];
        int n = 0;
        if (in.writeEnd) fds[n++] = {in.writeEnd.get(), POLLOUT, 0};
        if (out.readEnd) fds[n++] = {out.readEnd.get(), POLLIN, 0};
        if (err.readEnd) fds[n++] = {err.readEnd.get(), POLLIN, 0};
        int timeout = -1;
        if (!termSent) {
            // With start 1000, termAfterMs 200 and the clock at 1150, poll waits at most 50 ms.
            // Once the signal is sent, the timeout stays at -1.
            long long left = start + options.termAfterMs - NowMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = poll(fds, static_cast<nfds_t>(n), timeout);
        // After EINTR or a timeout every revents is still 0, so the loop below finds nothing to
        // do.
        if (ready < 0 && errno != EINTR) break;
        if (!termSent && NowMs() >= start + options.termAfterMs) {
            kill(pid, SIGTERM);
            termSent = true;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in.writeEnd.get()) {
                ssize_t w = write(fds[i].fd, options.stdinData.data() + written,
                                  options.stdinData.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // The child no longer reads: the rest counts as written, which closes the pipe
                // while its output is still gathered.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.stdinData.size();
                if (written == options.stdinData.size()) in.writeEnd.reset();
            } else {
                const bool bOut = fds[i].fd == out.readEnd.get();
                UniqueFd& fd = bOut ? out.readEnd : err.readEnd;
                std::string& sink = bOut ? result.out : result.err;
                ssize_t r = read(fd.get(), buf, sizeof buf);
                if (r > 0) {
                    sink.append(buf, static_cast<size_t>(r));
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    fd.reset();
                }
            }
        }
    }
    // A child can close its outputs and still wait for input; end of file here lets it finish
    // before the wait.
    in.writeEnd.reset();
    ChildEnd end;
    if (CollectChild(pid, true, &end) == 1) {
        result.exitStatus = end.exitStatus;
        result.termSignal = end.termSignal;
    }
    return result;
}

}  // namespace qdtest
