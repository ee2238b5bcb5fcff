#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() { RemoveTree(m_path); }

std::string ReadFile(const std::string& path) {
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
    return lstat(path.c_str(), &st) == 0;
}

namespace {
// Entries are removed, never changed: a chmod here would follow a link and
// change the file it points to, such as the program under test.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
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
    nftw(path.c_str(), OpenUp, 16, FTW_PHYS);
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void MakeDirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

bool CanSpawn() {
    const char* flag = getenv("QD_TEST_SPAWN");
    return !flag || strcmp(flag, "0") != 0;
}

namespace {
long long NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!options.stdinPath.empty()) {
            int fd = open(options.stdinPath.c_str(), O_RDONLY);
            if (fd < 0) _exit(127);
            dup2(fd, 0);
            close(fd);
        } else {
            dup2(inPipe[0], 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            signal(SIGXFSZ, SIG_IGN);
        }
        if (options.umaskValue >= 0) umask(static_cast<mode_t>(options.umaskValue));
        for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
        for (const auto& kv : options.setEnv) {
            size_t eq = kv.find('=');
            setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        std::string argv0 = options.argv0.empty() ? path : options.argv0;
        argv.push_back(const_cast<char*>(argv0.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!options.stdinPath.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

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
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    if (inFd >= 0 && options.stdinData.empty()) {
        close(inFd);
        inFd = -1;
    }
    long long start = NowMs();
    bool termSent = options.termAfterMs < 0;
    char buf[65536];
    while (outFd >= 0 || errFd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        int timeout = -1;
        if (!termSent) {
            long long left = start + options.termAfterMs - NowMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (!termSent && NowMs() >= start + options.termAfterMs) {
            kill(pid, SIGTERM);
            termSent = true;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, options.stdinData.data() + written,
                                  options.stdinData.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.stdinData.size();
                if (written == options.stdinData.size()) {
                    close(inFd);
                    inFd = -1;
                }
            } else {
                int& fd = fds[i].fd == outFd ? outFd : errFd;
                std::string& sink = fds[i].fd == outFd ? result.out : result.err;
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    sink.append(buf, static_cast<size_t>(r));
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fd);
                    fd = -1;
                }
            }
        }
    }
    if (inFd >= 0) close(inFd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

}  // namespace qdtest
