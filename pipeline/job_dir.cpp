// The job directory and the leftovers of killed jobs.

#include "job_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fd_write.h"
#include "job_messages.h"
#include "qd_resources.h"
#include "read_file.h"

namespace qdpipeline {

namespace {

constexpr size_t kMaxSmallFileBytes = 1u << 20;

constexpr char kJobDirPrefix[] = "qdpwg-";

// Whether a process runs: it exists and is no zombie (whose parent has
// not collected it yet).
bool ProcessRuns(long pid) {
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    std::string stat;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", kMaxSmallFileBytes, &stat) != 0)
        return true;
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// The process id in a job directory's name qdpwg-<pid>-XXXXXX, or 0 when
// the name is not one.
long JobDirOwner(const char* pszName) {
    if (strncmp(pszName, kJobDirPrefix, sizeof kJobDirPrefix - 1) != 0) return 0;
    const char* p = pszName + sizeof kJobDirPrefix - 1;
    if (*p < '1' || *p > '9') return 0;
    char* pEnd = nullptr;
    const long pid = strtol(p, &pEnd, 10);
    // Process ids have at most 7 digits (pid_max is at most 2^22).
    if (*pEnd != '-' || pEnd - p > 7 || strlen(pEnd + 1) != 6) return 0;
    for (const char* q = pEnd + 1; *q; ++q)
        if (!isalnum(static_cast<unsigned char>(*q))) return 0;
    return pid;
}

// Removes a job directory in parentFd and the files in it, without
// following links: its entries are unlinked, never opened (a job
// directory holds plain files only).
void RemoveJobDirAt(int parentFd, const char* pszName) {
    const int fd = openat(parentFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* pDir = fdopendir(fd)) {
        while (const dirent* pEntry = readdir(pDir)) {
            if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
            unlinkat(fd, pEntry->d_name, 0);
        }
        closedir(pDir);
    } else {
        close(fd);
    }
    unlinkat(parentFd, pszName, AT_REMOVEDIR);
}

}  // namespace

std::string TmpBase(const std::string& tmpBase) {
    if (!tmpBase.empty()) return tmpBase;
    const char* pszTmp = getenv("TMPDIR");
    return pszTmp && *pszTmp ? pszTmp : "/tmp";
}

int MakeJobDir(const std::string& base, std::string* pDir) {
    // The process id tells a killed host's directory from a running job's.
    std::string pattern = base + "/" + kJobDirPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(&pattern[0])) return 1;
    *pDir = pattern;
    return 0;
}

void RemoveJobDir(const std::string& dir) {
    // Only plain files are made here (the rc copy, its backup during a
    // rewrite, the stored document, pwgfilter's copy file, logs).
    RemoveJobDirAt(AT_FDCWD, dir.c_str());
}

int CopyToFile(int fromFd, const std::string& path, const std::atomic<bool>& cancelled) {
    UniqueFd to(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to) return 1;
    std::vector<uint8_t> buffer(kCopyBufferBytes);
    for (;;) {
        const ssize_t n = read(fromFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR && !cancelled.load()) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        if (WriteAll(to.get(), buffer.data(), static_cast<size_t>(n)) != 0) return 1;
    }
    return to.Close();
}

void RemovePageSpoolFiles(pid_t pid) {
    static const char kPrefix[] = "ec_tmppage_";
    DIR* pDir = opendir("/tmp");
    if (!pDir) return;
    while (const dirent* pEntry = readdir(pDir)) {
        if (strncmp(pEntry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        char* pEnd = nullptr;
        const long owner = strtol(pEntry->d_name + sizeof kPrefix - 1, &pEnd, 10);
        if (*pEnd != '_' || owner <= 0) continue;
        const bool gone = pid == 0 && !ProcessRuns(owner);
        if (owner == pid || gone) unlink((std::string("/tmp/") + pEntry->d_name).c_str());
    }
    closedir(pDir);
}

void RemoveLeftPageSpoolFiles() { RemovePageSpoolFiles(0); }

void RemoveLeftJobDirs(const std::string& tmpBase) {
    DIR* pDir = opendir(TmpBase(tmpBase).c_str());
    if (!pDir) return;
    const int baseFd = dirfd(pDir);
    while (const dirent* pEntry = readdir(pDir)) {
        const long owner = JobDirOwner(pEntry->d_name);
        if (owner == 0 || owner == getpid()) continue;
        struct stat st;
        if (fstatat(baseFd, pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || ProcessRuns(owner))
            continue;
        RemoveJobDirAt(baseFd, pEntry->d_name);
    }
    closedir(pDir);
}

}  // namespace qdpipeline
