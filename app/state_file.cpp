// The state file, written whole or not at all.

#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "print_job.h"
#include "qd_resources.h"

namespace {

// Finds, loads and saves the file that holds PAPPL's state across restarts. SaveStateFile writes a
// new file beside the old one and renames it into place, so a crash leaves one complete version.
// LoadStateFile first turns interrupted jobs back into pending ones, working on a temporary copy
// so the real file is not edited. DefaultStatePath picks the location, with HomeConfigDir as one
// of its fallbacks.
constexpr size_t kMaxStateBytes = 64u << 20;

// Flushes a file or directory to the disk; 0 on success.
int SyncPath(const std::string& path, int flags) {
    // A read-only descriptor is enough for fsync, and a directory cannot be opened for writing, so
    // one helper serves both.
    UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC));
    if (!fd || fsync(fd.get()) != 0) return 1;
    return 0;
}

// "/var/lib/x.state" gives "/var/lib", "/x.state" gives "/", and a bare "x.state" gives ".".
std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// For a directory, X_OK means it may be entered. Null and empty names count as unusable.
bool Usable(const char* psz) { return psz && *psz && access(psz, X_OK) == 0; }

// Job lines in the state file are `Job ... state="S" ...`; a job that was
// processing (5) becomes pending (3).
std::string PendingAgain(const std::string& text) {
    static const std::string kProcessing = " state=\"5\"";
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        const size_t state = line.find(kProcessing);
        // The pattern is 10 characters long, so size() - 2 is index 8, the digit between the
        // quotes. Swapping one digit keeps the length, and lines that do not start with "Job "
        // pass unchanged.
        if (line.compare(0, 4, "Job ") == 0 && state != std::string::npos)
            line[state + kProcessing.size() - 2] = '3';
        out += line;
        at = end;
    }
    return out;
}

}  // namespace

std::string HomeConfigDir() {
    const char* pszHome = getenv("HOME");
    if (!pszHome || !*pszHome) return "";
    const std::string config = std::string(pszHome) + "/.config";
    // mkdir runs only when the directory cannot be entered; if that fails too, the empty result
    // sends callers to their next choice.
    if (access(config.c_str(), X_OK) == 0 || mkdir(config.c_str(), 0700) == 0) return config;
    return "";
}

std::string DefaultStatePath(const char* pszName) {
    const std::string name = pszName;
    const char* pszSnap = getenv("SNAP_COMMON");
    // A set but unusable SNAP_COMMON gives an empty path instead of trying other places;
    // CreateSystem then neither loads nor saves state.
    if (pszSnap) return Usable(pszSnap) ? std::string(pszSnap) + "/" + name + ".state" : "";
    if (getuid() == 0) {
        // The result is ignored because the directory normally exists already.
        mkdir("/var/lib", 0755);
        return "/var/lib/" + name + ".state";
    }
    const char* pszConfig = getenv("XDG_CONFIG_HOME");
    if (Usable(pszConfig)) return std::string(pszConfig) + "/" + name + ".state";
    const std::string config = HomeConfigDir();
    if (!config.empty()) return config + "/" + name + ".state";
    return std::string(papplGetTempDir()) + "/" + name + std::to_string(getuid()) + ".state";
}

void LoadStateFile(pappl_system_t* system, const std::string& path) {
    std::string text;
    if (qdpipeline::ReadWholeFile(path, kMaxStateBytes, &text) != 0) return;
    const std::string fixed = PendingAgain(text);
    if (fixed == text) {
        papplSystemLoadState(system, path.c_str());
        return;
    }
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Jobs that were printing when the server ended print again.");
    const std::string copy = path + ".load";
    UniqueFd fd(open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const ssize_t written = fd ? write(fd.get(), fixed.data(), fixed.size()) : -1;
    // A short write or a failing close means the copy may be incomplete, so the original is loaded
    // instead and its interrupted jobs stay marked as processing.
    if (written != static_cast<ssize_t>(fixed.size()) || fd.Close() != 0) {
        unlink(copy.c_str());
        papplSystemLoadState(system, path.c_str());
        return;
    }
    papplSystemLoadState(system, copy.c_str());
    unlink(copy.c_str());
}

// Handed out by reference so that other code can hold off the state writing in SaveStateFile.
std::mutex& StateSaveMutex() {
    static std::mutex mutex;
    return mutex;
}

bool SaveStateFile(pappl_system_t* system, const std::string& path) {
    const std::string fresh = path + ".new";
    bool saved = false;
    {
        std::lock_guard<std::mutex> lock(StateSaveMutex());
        saved = papplSystemSaveState(system, fresh.c_str());
    }
    // The order matters: the new file's data must be on disk before the rename, or a crash could
    // leave the final name on an incomplete file. On failure the old state stays in place.
    if (!saved || SyncPath(fresh, O_RDONLY) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot save the state in %s.", path.c_str());
        unlink(fresh.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    (void)SyncPath(DirOf(path), O_RDONLY | O_DIRECTORY);
    return true;
}
