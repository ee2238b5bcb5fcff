// The state file, written whole or not at all.

#include "state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fd_write.h"
#include "qd_resources.h"
#include "read_file.h"

namespace {

constexpr size_t kMaxStateBytes = 64u << 20;

// Writes text to a new file at path and flushes it to the disk: 0, or the
// errno value of the step that failed (a full disk may show only at the
// fsync or the close).
int WriteNewFile(const std::string& path, const std::string& text) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return errno;
    int err = WriteAll(fd.get(), text.data(), text.size());
    if (err == 0 && fsync(fd.get()) != 0) err = errno;
    if (fd.Close() != 0 && err == 0) err = errno;
    return err;
}

// What papplSystemSaveState writes, taken from a named pipe at fifo: PAPPL
// writes the state through a stream whose failed writes and close it never
// looks at (a full disk left an empty state file), so its bytes go into
// memory here and WriteNewFile writes them, checking every step. Returns 0,
// or an errno value.
int StateText(pappl_system_t* system, const std::string& fifo, std::string* pText) {
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return errno;
    // The end of the data is when papplSystemSaveState returns, not when
    // the pipe has no writer left: PAPPL's descriptor is not closed on
    // exec, so a child a job starts meanwhile keeps a writing end open for
    // as long as it runs. This process holds a writing end too, so the pipe
    // is never without one while it is read.
    UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    UniqueFd writer(reader ? open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : -1);
    UniqueFd done(writer ? eventfd(0, EFD_CLOEXEC) : -1);
    if (!done) {
        const int err = errno;
        unlink(fifo.c_str());
        return err;
    }
    int readErr = 0;
    std::thread drain([&reader, &done, pText, &readErr] {
        char buffer[65536];
        for (bool last = false; !last;) {
            pollfd fds[2] = {{reader.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                readErr = errno;
                break;
            }
            // Once PAPPL is done, what is left in the pipe is the rest.
            last = (fds[1].revents & POLLIN) != 0;
            ssize_t got = 0;
            while ((got = read(reader.get(), buffer, sizeof buffer)) > 0)
                pText->append(buffer, static_cast<size_t>(got));
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                readErr = errno;
                break;
            }
        }
        // A reader that stopped early leaves PAPPL's writes failing, not
        // waiting.
        reader.reset();
    });
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(StateSaveMutex());
        written = papplSystemSaveState(system, fifo.c_str());
    }
    // Adding 1 to a fresh blocking eventfd fails only when interrupted.
    const uint64_t one = 1;
    while (write(done.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    drain.join();
    unlink(fifo.c_str());
    if (readErr != 0) return readErr;
    // PAPPL has logged why it could not write; a complete state ends with
    // a whole line.
    if (!written || pText->empty() || pText->back() != '\n') return EIO;
    return 0;
}

// Flushes a directory's entries to the disk; 0 on success.
int SyncDirectory(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || fsync(fd.get()) != 0) return 1;
    return 0;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool Usable(const char* psz) { return psz && *psz && access(psz, X_OK) == 0; }

// A job made pending again: its printer's id and its own.
struct RequeuedJob {
    int printerId;
    int jobId;
};

// The number of option name="N" on a state file line (PAPPL escapes every
// quote inside a value, so the name with its quote is found only as an
// option); 0 without one.
int OptionNumber(const std::string& line, const char* pszName) {
    const std::string key = std::string(" ") + pszName + "=\"";
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : atoi(line.c_str() + at + key.size());
}

// Job lines in the state file are `Job name="V" ...`, after their
// printer's `<Printer ...>` line. A job that was processing (state 5)
// becomes pending (3) and is added to *pRequeued. A job that never had a
// document (Create-Job, then cancelled) is saved by PAPPL 1.3.1 without a
// format, and its loader (system-loadsave.c) stops reading the printer's
// jobs at such a line, so it gets one.
std::string MendJobLines(const std::string& text, std::vector<RequeuedJob>* pRequeued) {
    static const std::string kProcessing = " state=\"5\"";
    std::string out;
    out.reserve(text.size());
    int printerId = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.compare(0, 9, "<Printer ") == 0) printerId = OptionNumber(line, "id");
        if (line.compare(0, 4, "Job ") == 0) {
            const size_t state = line.find(kProcessing);
            if (state != std::string::npos) {
                line[state + kProcessing.size() - 2] = '3';
                pRequeued->push_back({printerId, OptionNumber(line, "id")});
            }
            if (line.find(" format=\"") == std::string::npos)
                line.insert(3, " format=\"application/octet-stream\"");
        }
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
    if (access(config.c_str(), X_OK) == 0 || mkdir(config.c_str(), 0700) == 0) return config;
    return "";
}

std::string DefaultStatePath(const char* pszName) {
    const std::string name = pszName;
    const char* pszSnap = getenv("SNAP_COMMON");
    if (pszSnap) return Usable(pszSnap) ? std::string(pszSnap) + "/" + name + ".state" : "";
    if (getuid() == 0) {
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
    if (ReadWholeFile(path, kMaxStateBytes, &text) != 0) return;
    std::vector<RequeuedJob> requeued;
    const std::string fixed = MendJobLines(text, &requeued);
    if (fixed == text) {
        papplSystemLoadState(system, path.c_str());
        return;
    }
    const std::string copy = path + ".load";
    UniqueFd fd(open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || WriteAll(fd.get(), fixed.data(), fixed.size()) != 0 || fd.Close() != 0) {
        unlink(copy.c_str());
        papplSystemLoadState(system, path.c_str());
        return;
    }
    papplSystemLoadState(system, copy.c_str());
    unlink(copy.c_str());
    for (const RequeuedJob& job : requeued) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, job.printerId, nullptr);
        if (printer && papplPrinterFindJob(printer, job.jobId))
            papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                            "Job %d was printing when the server ended: it prints again from its "
                            "first page.",
                            job.jobId);
    }
}

std::mutex& StateSaveMutex() {
    static std::mutex mutex;
    return mutex;
}

bool SaveStateFile(pappl_system_t* system, const std::string& path) {
    // The main loop and a client's thread (saving its change before it
    // answers) may save at once; both write through the same pipe and new
    // file.
    static std::mutex oneSave;
    std::lock_guard<std::mutex> lock(oneSave);
    std::string text;
    const std::string fresh = path + ".new";
    int err = StateText(system, path + ".pipe", &text);
    if (err == 0) err = WriteNewFile(fresh, text);
    if (err == 0 && rename(fresh.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(fresh.c_str());
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "Cannot save the state to %s: %s; the previous state is kept.", path.c_str(),
                 strerror(err));
        return false;
    }
    // The rename itself reaches the disk with the directory.
    (void)SyncDirectory(DirOf(path));
    return true;
}
