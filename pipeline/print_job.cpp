// One print job: job directory, settings through rcsetup, print plan,
// Ghostscript into pwgfilter, and the end of every child.

#include "print_job.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "child_process.h"
#include "fd_write.h"
#include "page_marks.h"
#include "page_scaling.h"
#include "pjl_text.h"
#include "qdfiletool.h"
#include "read_ahead.h"
#include "read_file.h"

namespace qdpipeline {

namespace {

constexpr size_t kMaxSmallFileBytes = 1u << 20;
// EndFilterProcess: the host's sink refused the output (and said why).
constexpr int kOutputRefused = -2;
constexpr size_t kCopyBufferBytes = 64u << 10;
constexpr size_t kMaxPasswordDigits = 16;
// Pipes between the children hold this much, so a page moves in few
// wake-ups (the unprivileged limit of pipe-max-size by default).
constexpr int kPipeBytes = 1 << 20;

// rcsetup's statuses for a value it refuses: unknown word, item the
// function list does not allow, number out of range.
constexpr int kRefusedStatuses[] = {2, 11, 12};

// pwgfilter's status for a job it delivered without some pages or copies
// because a temporary file did not fit; its last ERROR line has said which
// and why. (Its other statuses come with no message, or with one without
// the ERROR prefix that hosts show.)
constexpr int kFilterPagesMissing = 15;

// The settings library keeps one parameter table per process; jobs on
// other threads take turns with it.
std::mutex g_rcTableLock;

bool IsRefusal(int status) {
    for (int refused : kRefusedStatuses)
        if (status == refused) return true;
    return false;
}

// How often a job looks whether a child it waits for has ended.
constexpr useconds_t kReapPollUs = 20000;

// Ghostscript writes its pages through the stdio buffer of its standard
// output, which glibc sizes by the pipe's block size, 4096 bytes: a 600 dpi
// A4 page took some 14 000 writes, each waking the read-ahead, and moving
// 36 such pages cost more CPU than drawing them (Ghostscript 10.0, glibc
// 2.36). coreutils' stdbuf gives that stream a 1 MiB buffer; Ghostscript
// still flushes it at every page end. Without stdbuf it runs as it is.
constexpr char kRenderBuffer[] = "1048576";

// What Ghostscript (10.0) says of a page it could not draw and leaves out.
constexpr char kRenderPageLeftOut[] = "page will be missing in the output";

std::vector<std::string> RenderCommandStart() {
    if (FindInPath("stdbuf").empty()) return {};
    return {"stdbuf", "-o", kRenderBuffer};
}

int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

// pwgfilter's page spool files, "/tmp/ec_tmppage_<pid>_<n>": it removes
// them itself unless a signal ends it. pid 0 stands for every pwgfilter
// that no longer runs.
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

// Copies a descriptor into a new file; 0 on success. Stops (1) when the
// job is cancelled.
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

// Ghostscript keeps the bands of a large page in files in TMPDIR: when
// that directory has less room than a page, a failed render most likely
// ran out of it, which the message then says.
std::string LowTempRoom(const std::string& dir, size_t pageBytes) {
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return "";
    const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (freeBytes >= pageBytes) return "";
    char megabytes[32];
    snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(freeBytes) / 1e6);
    return "; " + dir + ", where it keeps its temporary files, has only " + megabytes + " MB free";
}

std::string InputArgument(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

void WidenPipe(const Pipe& pipe) {
    // A smaller pipe still works, only with more wake-ups.
    (void)fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, kPipeBytes);
}

// Cuts a child's message stream into lines, however it is cut into
// reads; a line longer than kMaxMessageLine is handed on in pieces.
constexpr size_t kMaxMessageLine = 4096;

class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const std::string&)> onLine)
        : m_onLine(std::move(onLine)) {}

    void Feed(const char* pData, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (pData[i] == '\n') {
                Emit();
                continue;
            }
            m_line.push_back(pData[i]);
            if (m_line.size() >= kMaxMessageLine) Emit();
        }
    }
    // The end of the stream: a last line without its line end.
    void Finish() {
        if (!m_line.empty()) Emit();
    }

private:
    void Emit() {
        m_onLine(m_line);
        m_line.clear();
    }

    std::function<void(const std::string&)> m_onLine;
    std::string m_line;
};

}  // namespace

// A child's standard error, read on a thread of its own and handed on line
// by line, so the host sees every message with its job. With
// ChildLines::kInherited, or without a pipe, the child writes to this
// process's standard error and no thread is started.
class PrintJob::ChildMessages {
public:
    ChildMessages(const PrintJob& job, bool bPrefixed) : m_job(job), m_bPrefixed(bPrefixed) {}
    ~ChildMessages() { Finish(); }
    ChildMessages(const ChildMessages&) = delete;
    ChildMessages& operator=(const ChildMessages&) = delete;

    // The descriptor to give the child as its standard error.
    int ChildFd() {
        if (m_job.m_childLines == ChildLines::kInherited) return 2;
        if (!m_pipe.writeEnd && MakePipe(&m_pipe) != 0) return 2;
        return m_pipe.writeEnd.get();
    }

    // After the child was started (or failed to start).
    void Start() {
        if (!m_pipe.readEnd) return;
        m_pipe.writeEnd.reset();
        m_reader = std::thread([this]() {
            LineSplitter lines(
                [this](const std::string& line) { m_job.ChildSaid(line, m_bPrefixed); });
            std::vector<char> buffer(kCopyBufferBytes);
            for (;;) {
                const ssize_t n = read(m_pipe.readEnd.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                lines.Feed(buffer.data(), static_cast<size_t>(n));
            }
            lines.Finish();
        });
    }

    // Waits for the child's last line: returns once every writer has
    // closed the pipe (the child has ended).
    void Finish() {
        if (m_reader.joinable()) m_reader.join();
        m_pipe.readEnd.reset();
        m_pipe.writeEnd.reset();
    }

private:
    const PrintJob& m_job;
    bool m_bPrefixed;
    Pipe m_pipe;
    std::thread m_reader;
};

void RemoveLeftPageSpoolFiles() { RemovePageSpoolFiles(0); }

namespace {

constexpr char kJobDirPrefix[] = "qdpwg-";

std::string TmpBase(const std::string& tmpBase) {
    if (!tmpBase.empty()) return tmpBase;
    const char* pszTmp = getenv("TMPDIR");
    return pszTmp && *pszTmp ? pszTmp : "/tmp";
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

bool IsJobPassword(const std::string& text) {
    if (text.empty() || text.size() > kMaxPasswordDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string PrinterSetup::FilePath(int32_t file) const {
    char szPath[kPathBufSize];
    if (BuildPrinterPath(szPath, sizeof szPath, dataRoot.empty() ? nullptr : dataRoot.c_str(),
                         printerName.c_str(), file) != 0)
        return "";
    return szPath;
}
std::string PrinterSetup::RcsetupPath() const { return binDir + "/rcsetup_" + printerName; }
std::string PrinterSetup::PwgfilterPath() const { return binDir + "/pwgfilter"; }

// pwgfilter while it runs: its process, the host's end of its input (raster
// path), and the thread that pumps its output to the host's sink.
struct PrintJob::Running {
    explicit Running(const PrintJob& job) : messages(job, true) {}
    pid_t filterPid = -1;
    UniqueFd input;
    UniqueFd output;
    std::thread pump;
    std::atomic<bool> sinkFailed{false};
    ChildMessages messages;
};

PrintJob::PrintJob(PrinterSetup printer, MessageSink messages, ChildLines childLines)
    : m_printer(std::move(printer)), m_messages(std::move(messages)), m_childLines(childLines) {}

PrintJob::~PrintJob() {
    if (m_running) {
        Cancel();
        EndFilterProcess();
    }
    RemoveDir();
}

void PrintJob::Say(Severity severity, const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_sayLock);
    if (m_messages) m_messages(severity, text);
}

void PrintJob::ChildSaid(const std::string& line, bool bPrefixed) const {
    static const struct {
        const char* prefix;
        Severity severity;
    } kPrefixes[] = {{"ERROR: ", Severity::kError},
                     {"WARNING: ", Severity::kWarning},
                     {"INFO: ", Severity::kInfo}};
    if (bPrefixed)
        for (const auto& known : kPrefixes) {
            const size_t length = strlen(known.prefix);
            if (line.compare(0, length, known.prefix) == 0) {
                Say(known.severity, line.substr(length));
                return;
            }
        }
    Say(Severity::kDebug, line);
}

void PrintJob::Cancel() noexcept {
    m_cancelled.store(true);
    StopChildren();
}

void PrintJob::StopChildren() noexcept {
    int64_t expected = 0;
    (void)m_stopDeadlineMs.compare_exchange_strong(expected, MonotonicMs() + kStopGraceMs);
    for (const std::atomic<pid_t>* pSlot : {&m_setupPid, &m_renderPid, &m_filterPid}) {
        const pid_t pid = pSlot->load();
        if (pid > 0) kill(pid, SIGTERM);
    }
}

// Starts a child and records it for Cancel; a cancel that came while it
// was being started reaches it too.
pid_t PrintJob::Launch(const ChildLaunch& launch, std::atomic<pid_t>* pSlot) {
    const pid_t pid = StartChild(launch);
    if (pid > 0) {
        pSlot->store(pid);
        if (m_cancelled.load()) kill(pid, SIGTERM);
    }
    return pid;
}

// Waits for the child without reaping it, forgets it, then reaps it: Cancel
// never signals a process id that may already belong to another process.
// A child told to stop that outlives kStopGraceMs is killed; a pwgfilter
// ended by a signal leaves its page spool files, which are removed here.
int PrintJob::Reap(pid_t pid, std::atomic<pid_t>* pSlot) {
    bool killed = false;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
        if (rc != 0 && errno != EINTR) break;
        if (rc == 0 && info.si_pid == pid) break;
        const int64_t deadline = m_stopDeadlineMs.load();
        if (!killed && deadline != 0 && MonotonicMs() >= deadline) {
            Say(Severity::kWarning, "Job: a child did not stop when told to and was killed");
            kill(pid, SIGKILL);
            killed = true;
        }
        usleep(kReapPollUs);
    }
    pSlot->store(0);
    const int status = WaitChild(pid);
    if (pSlot == &m_filterPid && status > 128) RemovePageSpoolFiles(pid);
    return status;
}

void PrintJob::RemoveDir() {
    if (m_dir.empty()) return;
    // Only plain files are made here (the rc copy, its backup during a
    // rewrite, the stored document, pwgfilter's copy file, logs).
    RemoveJobDirAt(AT_FDCWD, m_dir.c_str());
    m_dir.clear();
}

const std::string& PrintJob::DirPath() const { return m_dir; }

const std::string& PrintJob::RcPath() const { return m_rcPath; }

int PrintJob::Begin(const std::string& tmpBase) {
    if (!IsPrinterName(m_printer.printerName.c_str())) {
        Say(Severity::kError, "Job: no usable printer name (\"" + m_printer.printerName + "\")");
        return 1;
    }
    const std::string printerRc = m_printer.FilePath(kPrinterRcFile);
    if (printerRc.empty() || m_printer.FilePath(kPrinterPaperInfo).empty()) {
        Say(Severity::kError, "Job: the paths of the printer's files are too long");
        return 1;
    }
    const std::string base = TmpBase(tmpBase);
    // The process id tells a killed host's directory from a running job's.
    std::string pattern = base + "/" + kJobDirPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        Say(Severity::kError, "Job: cannot create a temporary directory in " + base);
        return 1;
    }
    m_dir = pattern;

    // The job's copy keeps the rc file's name.
    m_rcPath = m_dir + printerRc.substr(printerRc.rfind('/'));
    UniqueFd printerRcFd(open(printerRc.c_str(), O_RDONLY | O_CLOEXEC));
    if (!printerRcFd || CopyToFile(printerRcFd.get(), m_rcPath, m_cancelled) != 0) {
        Say(Severity::kError, "Settings: cannot copy the printer's settings from " + printerRc);
        return 1;
    }
    if (access(m_printer.RcsetupPath().c_str(), X_OK) != 0) {
        Say(Severity::kError, "Settings: cannot run " + m_printer.RcsetupPath());
        return 1;
    }
    return 0;
}

int PrintJob::StoreDocument(int fd, std::string* pPath) {
    *pPath = m_dir + "/document";
    if (CopyToFile(fd, *pPath, m_cancelled) != 0) {
        if (Cancelled()) return 0;
        Say(Severity::kError, "Job: cannot store the document in " + m_dir);
        return 1;
    }
    return 0;
}

bool PrintJob::SetFirstValuesAtOnce(const std::vector<SettingStep>& steps) {
    ChildLaunch launch;
    launch.argv = {m_printer.RcsetupPath(), "-rcfile", m_rcPath};
    size_t settings = 0;
    for (const SettingStep& step : steps) {
        if (step.values.empty()) continue;
        launch.argv.insert(launch.argv.end(), {step.rcsetupOption, step.values.front().word});
        ++settings;
    }
    if (settings < 2) return false;  // one setting: its own run below is this run
    // A refusal is told again by the run of that step.
    launch.stdoutFd = launch.stderrFd = kChildDevNull;
    const pid_t pid = Launch(launch, &m_setupPid);
    return pid > 0 && Reap(pid, &m_setupPid) == 0;
}

int PrintJob::ApplySettings(const std::vector<SettingStep>& steps) {
    // Usually every first value is accepted, and one run (each costs a
    // program start) does what a run per setting would: rcsetup sets its
    // pairs in order and writes only when all are accepted.
    if (SetFirstValuesAtOnce(steps)) return 0;
    for (const SettingStep& step : steps) {
        for (const SettingValue& value : step.values) {
            if (Cancelled()) return 0;
            ChildLaunch launch;
            launch.argv = {m_printer.RcsetupPath(), "-rcfile", m_rcPath, step.rcsetupOption,
                           value.word};
            // The host's output carries nothing but the print job: what
            // rcsetup prints goes with its messages.
            ChildMessages messages(*this, false);
            launch.stdoutFd = launch.stderrFd = messages.ChildFd();
            const pid_t pid = Launch(launch, &m_setupPid);
            messages.Start();
            const int status = pid > 0 ? Reap(pid, &m_setupPid) : -1;
            messages.Finish();
            // A cancel ends rcsetup too (CUPS signals the whole group).
            if (Cancelled()) return 0;
            if (status == 0) break;
            if (!IsRefusal(status)) {
                Say(Severity::kError, "Settings: " + m_printer.RcsetupPath() +
                                          " failed with status " + std::to_string(status));
                return 1;
            }
            if (step.required) {
                Say(Severity::kError, "Settings: the printer does not accept " + step.name + "=" +
                                          value.given + " (" + value.origin + ")");
                return 1;
            }
            Say(Severity::kWarning, "Ignoring " + step.name + "=" + value.given + " (" +
                                        value.origin + "): the printer does not accept it");
        }
    }
    return 0;
}

int PrintJob::ReadPlan(PrintPlan* pPlan) {
    *pPlan = PrintPlan();
    {
        std::lock_guard<std::mutex> lock(g_rcTableLock);
        ResetRcInfo();
        if (LoadRcFile(m_rcPath.c_str(), &g_RcInfo) != 0) {
            Say(Severity::kError, "Settings: cannot read the job's settings");
            return 1;
        }
        const char* pszPaper = GetCurrentRcValue("PageSize", &g_RcInfo);
        const char* pszCollate = GetCurrentRcValue("Collate", &g_RcInfo);
        const char* pszDuplex = GetCurrentRcValue("QDDuplex", &g_RcInfo);
        const char* pszColor = GetCurrentRcValue("QDMonoColor", &g_RcInfo);
        pPlan->paper = pszPaper ? pszPaper : "";
        pPlan->copies = g_RcInfo.pParamTable[kCopies].nValue;
        pPlan->collate = pszCollate && strcmp(pszCollate, "ON") == 0;
        pPlan->duplex = pszDuplex && strcmp(pszDuplex, "None") != 0;
        pPlan->mono = pszColor && strcmp(pszColor, "Mono") == 0;
        ResetRcInfo();
    }

    const std::string paperInfoPath = m_printer.FilePath(kPrinterPaperInfo);
    std::string paperInfo;
    if (ReadWholeFile(paperInfoPath, kMaxSmallFileBytes, &paperInfo) != 0) {
        Say(Severity::kError, "Settings: cannot read " + paperInfoPath);
        return 1;
    }
    if (pPlan->paper.empty() || FindRasterSize(paperInfo, pPlan->paper, &pPlan->raster) != 0) {
        Say(Severity::kError, "Settings: no raster size for paper " +
                                  (pPlan->paper.empty() ? std::string("?") : pPlan->paper) +
                                  " in " + paperInfoPath);
        return 1;
    }

    // Uncollated copies of a two-sided job would put one page on both
    // sides of a sheet: such copies are collated instead.
    if (pPlan->duplex && !pPlan->collate && pPlan->copies > 1) {
        Say(Severity::kInfo, "Two-sided copies are collated, so no sheet carries one page twice");
        const SettingStep collate{
            "Collate", "-collate", {{"ON", "True", "two-sided copies"}}, true};
        if (ApplySettings({collate}) != 0) return 1;
        pPlan->collate = true;
    }

    // pwgfilter prints every page once when Collate is ON, so collated
    // copies are whole passes over the document.
    if (pPlan->copies > 1) {
        if (pPlan->collate)
            pPlan->passes = pPlan->copies;
        else
            pPlan->copiesPerPage = pPlan->copies;
    }
    return 0;
}

int PrintJob::StartFilter(const PrintPlan& plan, const JobIdentity& identity,
                          const FilterOutput& output) {
    if (StartFilterProcess(plan, identity, output) == 0) return 0;
    EndFilterProcess();
    return 1;
}

int PrintJob::StartFilterProcess(const PrintPlan& plan, const JobIdentity& identity,
                                 const FilterOutput& output) {
    (void)plan;
    m_running.reset(new Running(*this));
    Running& running = *m_running;

    Pipe input;
    if (MakePipe(&input) != 0) {
        Say(Severity::kError, "Filter: cannot create a pipe for the pages");
        return 1;
    }
    WidenPipe(input);
    Pipe outputPipe;
    if (output.fd < 0) {
        if (!output.sink || MakePipe(&outputPipe) != 0) {
            Say(Severity::kError, "Filter: cannot create a pipe for the printer's data");
            return 1;
        }
        WidenPipe(outputPipe);
    }

    ChildLaunch filter;
    filter.argv = {m_printer.PwgfilterPath(), "-pi", m_printer.FilePath(kPrinterPaperInfo), "-rc",
                   m_rcPath};
    filter.stdinFd = input.readEnd.get();
    filter.stdoutFd = output.fd >= 0 ? output.fd : outputPipe.writeEnd.get();
    // Cleaned by pwgfilter's own rule, so the values passed are those printed.
    filter.setEnv = {"OWNER=" + SanitizePjlValue(identity.owner.c_str(), true),
                     "TITLE=" + SanitizePjlValue(identity.title.c_str(), true), "TMPDIR=" + m_dir};
    if (identity.hasPassword)
        filter.setEnv.push_back("PASSWORD=" + identity.password);
    else
        filter.unsetEnv.push_back("PASSWORD");

    filter.stderrFd = running.messages.ChildFd();
    running.filterPid = Launch(filter, &m_filterPid);
    running.messages.Start();
    outputPipe.writeEnd.reset();
    running.input = std::move(input.writeEnd);
    if (running.filterPid < 0) {
        Say(Severity::kError, "Filter: cannot start " + m_printer.PwgfilterPath());
        return 1;
    }
    if (output.fd < 0) {
        running.output = std::move(outputPipe.readEnd);
        const OutputSink sink = output.sink;
        Running* pRunning = &running;
        running.pump = std::thread([this, sink, pRunning]() {
            std::vector<uint8_t> buffer(kCopyBufferBytes);
            for (;;) {
                const ssize_t n = read(pRunning->output.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                if (pRunning->sinkFailed.load()) continue;
                if (!sink(buffer.data(), static_cast<size_t>(n))) {
                    // The device failed: nothing more can be delivered, so
                    // the children are told to stop, and what they still
                    // write is read and dropped, so none blocks on a full
                    // pipe.
                    pRunning->sinkFailed.store(true);
                    StopChildren();
                }
            }
        });
    }
    return 0;
}

int PrintJob::EndFilterProcess() {
    if (!m_running) return 1;
    Running& running = *m_running;
    running.input.reset();
    const int status = running.filterPid > 0 ? Reap(running.filterPid, &m_filterPid) : -1;
    if (running.pump.joinable()) running.pump.join();
    running.messages.Finish();
    const bool sinkFailed = running.sinkFailed.load();
    m_running.reset();
    // The sink has said why it refused the data.
    return sinkFailed ? kOutputRefused : status;
}

int PrintJob::FilterInputFd() const { return m_running ? m_running->input.get() : -1; }

int PrintJob::FinishFilter() {
    if (!m_running) {
        Say(Severity::kError, "Filter: pwgfilter was not started");
        return 1;
    }
    const int status = EndFilterProcess();
    // A cancelled job is no failure: pwgfilter closes a started job with
    // its footer, and one that had no page yet has written nothing.
    if (Cancelled()) return 0;
    if (status == kOutputRefused) return 1;
    return status != 0 ? FilterFailed(status) : 0;
}

int PrintJob::FilterFailed(int status) const {
    // The job's reason is pwgfilter's own line (which directory ran out of
    // room, ...): a line of ours after it would take its place as the
    // message the host shows.
    if (status == kFilterPagesMissing) {
        Say(Severity::kDebug, "pwgfilter ended with status 15: pages or copies are missing");
    } else if (status > 128) {
        const char* pszSignal = strsignal(status - 128);
        Say(Severity::kError, "Filter: pwgfilter was ended by signal " +
                                  std::to_string(status - 128) + " (" +
                                  (pszSignal ? pszSignal : "unknown") + ")");
    } else {
        Say(Severity::kError, "Filter: pwgfilter failed with status " + std::to_string(status));
    }
    return 1;
}

namespace {

// Reads Ghostscript's messages to their end: each page mark is reported
// through pageMarked, every other line goes to onLine. Read to the end
// even after a cancel, so Ghostscript never blocks on a full pipe.
void ReadRenderMessages(int fromFd, const std::function<void()>& pageMarked,
                        const std::function<void(const std::string&)>& onLine) {
    PageMarkReader reader;
    LineSplitter lines(onLine);
    std::vector<char> buffer(kCopyBufferBytes);
    std::string text;
    for (;;) {
        const ssize_t n = read(fromFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        text.clear();
        if (n <= 0) {
            reader.Finish(&text);
            lines.Feed(text.data(), text.size());
            lines.Finish();
            return;
        }
        const uint32_t found = reader.Feed(buffer.data(), static_cast<size_t>(n), &text);
        lines.Feed(text.data(), text.size());
        for (uint32_t i = 0; i < found; ++i) pageMarked();
    }
}

}  // namespace

int PrintJob::RunPass(const std::string& documentPath, const PrintPlan& plan,
                      const JobIdentity& identity, const FilterOutput& output,
                      const PageSink& pages, uint32_t* pPageNumber) {
    Pipe messages;
    if (MakePipe(&messages) != 0) {
        Say(Severity::kError, "Job: cannot create a pipe");
        return 1;
    }
    if (StartFilter(plan, identity, output) != 0) return 1;

    // Ghostscript's pages reach pwgfilter through the read-ahead; only its
    // messages come here.
    ReadAhead readAhead;
    const size_t pageBytes =
        static_cast<size_t>(plan.raster.width) * static_cast<size_t>(plan.raster.height) * 3;
    ChildLaunch render;
    const std::string size =
        std::to_string(plan.raster.width) + "x" + std::to_string(plan.raster.height);
    render.argv = RenderCommandStart();
    render.argv.insert(render.argv.end(),
                       {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r600",
                        "-g" + size, "-dFIXEDMEDIA"});
    const bool placed = IsScalingMode(plan.scaling);
    if (!placed) render.argv.insert(render.argv.end(), {"-dPDFFitPage", "-dPSFitPage"});
    render.argv.insert(render.argv.end(), {"-sstdout=%stderr", "-sOutputFile=%stdout"});
    const bool pdfLoop = placed && IsPdfFile(documentPath);
    if (pdfLoop) {
        // Our page loop reads the file itself and chooses the pages.
        render.argv.push_back("--permit-file-read=" + documentPath);
    } else {
        if (plan.firstPage > 1)
            render.argv.push_back("-dFirstPage=" + std::to_string(plan.firstPage));
        if (plan.lastPage > 0) render.argv.push_back("-dLastPage=" + std::to_string(plan.lastPage));
    }
    render.argv.insert(render.argv.end(), {"-c", PageMarkPrologue()});
    if (placed) render.argv.push_back(ScalingPrologue(plan.scaling));
    if (pdfLoop)
        render.argv.push_back(PdfPagesProgram(documentPath, plan.firstPage, plan.lastPage));
    else
        render.argv.insert(render.argv.end(), {"-f", InputArgument(documentPath)});
    render.stdoutFd = readAhead.Open(std::move(m_running->input), pageBytes, m_cancelled);
    render.stderrFd = messages.writeEnd.get();
    const pid_t renderPid = Launch(render, &m_renderPid);
    readAhead.Launched();
    messages.writeEnd.reset();

    // Mark N + 1 means page N is wholly on its way to pwgfilter (in its
    // input or the read-ahead).
    const auto pageDone = [&]() {
        ++*pPageNumber;
        if (pages) pages(*pPageNumber, plan.copiesPerPage);
    };
    uint32_t marks = 0;
    // Ghostscript leaves out a page it cannot draw (such as when its band
    // files find no room), says so and still ends well.
    uint32_t pagesLeftOut = 0;
    if (renderPid > 0) {
        ReadRenderMessages(
            messages.readEnd.get(),
            [&]() {
                if (++marks > 1) pageDone();
            },
            [this, &pagesLeftOut](const std::string& line) {
                if (line.find(kRenderPageLeftOut) != std::string::npos) ++pagesLeftOut;
                ChildSaid(line, false);
            });
    }
    messages.readEnd.reset();
    const int renderStatus = renderPid > 0 ? Reap(renderPid, &m_renderPid) : -1;
    readAhead.Finish();
    // Ghostscript has ended well: its last page has been written too.
    if (renderStatus == 0 && marks > 0) pageDone();
    const int filterStatus = EndFilterProcess();
    if (filterStatus == kOutputRefused) return 1;

    if (renderPid < 0) {
        Say(Severity::kError, "Rendering: cannot start Ghostscript (gs)");
        return 1;
    }
    if (Cancelled()) return 0;
    // pwgfilter that ended the job on a failure of its own (a page that did
    // not fit its disk, a signal) stopped reading: what Ghostscript met
    // then is the consequence, not the cause.
    if (filterStatus == kFilterPagesMissing || filterStatus > 128)
        return FilterFailed(filterStatus);
    // Ghostscript ended by a broken pipe failed because pwgfilter did.
    const bool renderFailed = renderStatus != 0 && renderStatus != 128 + SIGPIPE;
    if (renderFailed) {
        Say(Severity::kError, "Rendering: Ghostscript could not render the document (status " +
                                  std::to_string(renderStatus) + ")" +
                                  LowTempRoom(TmpBase(""), pageBytes));
        return 1;
    }
    if (marks == 0) {
        Say(Severity::kError, "Rendering: Ghostscript found no page in the document");
        return 1;
    }
    if (filterStatus != 0) return FilterFailed(filterStatus);
    if (pagesLeftOut > 0) {
        Say(Severity::kError, "Rendering: Ghostscript could not draw " +
                                  std::to_string(pagesLeftOut) + " page(s) of the document" +
                                  LowTempRoom(TmpBase(""), pageBytes));
        return 1;
    }
    // pwgfilter ended well but stopped reading before Ghostscript's last
    // page: those pages were never printed.
    if (renderStatus == 128 + SIGPIPE) {
        Say(Severity::kError, "Filter: pwgfilter stopped taking pages before the document's end");
        return 1;
    }
    return 0;
}

int PrintJob::PrintDocument(const std::string& documentPath, const PrintPlan& plan,
                            const JobIdentity& identity, const FilterOutput& output,
                            const PageSink& pages) {
    uint32_t pageNumber = 0;
    for (int32_t pass = 1; pass <= plan.passes && !Cancelled(); ++pass) {
        if (plan.passes > 1)
            Say(Severity::kInfo,
                "Printing copy " + std::to_string(pass) + " of " + std::to_string(plan.passes));
        else
            Say(Severity::kInfo, "Printing the document");
        if (RunPass(documentPath, plan, identity, output, pages, &pageNumber) != 0) return 1;
    }
    return 0;
}

}  // namespace qdpipeline
