// qdpwg-wrapper: one CUPS job from its arguments to the printer's bytes.
//
// The job's settings go into a private copy of the printer's rc file, each
// one set by the printer's own rcsetup so it is checked against the
// function list exactly as a user's change would be. Ghostscript renders
// the document at 600 dpi for the chosen paper; the pages pass through this
// process (which counts them for CUPS) into pwgfilter, whose output goes
// straight to CUPS. Every temporary file lives in one private directory that
// is removed on every way out; SIGTERM is passed on to the children so a
// cancelled job still ends with a complete PJL job.

#include "wrapper.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "cups_options.h"
#include "ppd_settings.h"
#include "pjl_text.h"
#include "ppm_counter.h"
#include "qdfiletool.h"
#include "raster_size.h"
#include "setting_plan.h"

namespace {

// Limits on what the wrapper reads into memory.
constexpr size_t kMaxPpdBytes = 4u << 20;
constexpr size_t kMaxSmallFileBytes = 1u << 20;
constexpr size_t kCopyBufferBytes = 64u << 10;
constexpr size_t kMaxPasswordDigits = 16;

// rcsetup's statuses for a value it refuses: unknown word, item the
// function list does not allow, number out of range.
constexpr int kRefusedStatuses[] = {2, 11, 12};

// The raster sizes in <root>/<printer>/inf/, one entry per paper.
constexpr const char* kPaperInfoName = "paperinfo";

// Set by the signal handler; the children it names get SIGTERM from it.
volatile sig_atomic_t g_stopRequested = 0;
volatile sig_atomic_t g_renderPid = 0;
volatile sig_atomic_t g_filterPid = 0;

void OnTerminate(int) {
    g_stopRequested = 1;
    const pid_t render = g_renderPid;
    const pid_t filter = g_filterPid;
    if (render > 0) kill(render, SIGTERM);
    if (filter > 0) kill(filter, SIGTERM);
}

// No SA_RESTART: a blocking read or write returns EINTR so the copy loop
// sees the request at once.
void InstallSignalHandlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Records a started child for the handler, and covers a request that came
// while the child was being started.
void TrackChild(volatile sig_atomic_t* pSlot, pid_t pid) {
    *pSlot = pid;
    if (g_stopRequested && pid > 0) kill(pid, SIGTERM);
}

void Message(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(2, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads a whole file of at most maxBytes; 0 on success.
int ReadWholeFile(const std::string& path, size_t maxBytes, std::string* pText) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 1;
    pText->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) return 0;
        if (pText->size() + static_cast<size_t>(n) > maxBytes) return 1;
        pText->append(buffer, static_cast<size_t>(n));
    }
}

int WriteAll(int fd, const uint8_t* pData, size_t nSize) {
    size_t done = 0;
    while (done < nSize) {
        const ssize_t n = write(fd, pData + done, nSize - done);
        if (n < 0 && errno == EINTR && !g_stopRequested) continue;
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Copies a descriptor into a new file; 0 on success.
int CopyToFile(int fromFd, const std::string& path) {
    UniqueFd to(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to) return 1;
    std::vector<uint8_t> buffer(kCopyBufferBytes);
    for (;;) {
        const ssize_t n = read(fromFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR && !g_stopRequested) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        if (WriteAll(to.get(), buffer.data(), static_cast<size_t>(n)) != 0) return 1;
    }
    return to.Close();
}

// The job's private directory under TMPDIR, removed with its files.
class JobDir {
public:
    JobDir() {
        const char* pszTmp = getenv("TMPDIR");
        std::string pattern = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/qdpwg-XXXXXX";
        if (mkdtemp(&pattern[0])) m_path = pattern;
    }
    ~JobDir() {
        if (m_path.empty()) return;
        // Only plain files are made here (the rc copy, its backup during a
        // rewrite, the spooled input, pwgfilter's copy file).
        if (DIR* pDir = opendir(m_path.c_str())) {
            while (const dirent* pEntry = readdir(pDir)) {
                if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
                unlink((m_path + "/" + pEntry->d_name).c_str());
            }
            closedir(pDir);
        }
        rmdir(m_path.c_str());
    }
    JobDir(const JobDir&) = delete;
    JobDir& operator=(const JobDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

bool IsPassword(const std::string& text) {
    if (text.empty() || text.size() > kMaxPasswordDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsRefusal(int status) {
    for (int refused : kRefusedStatuses)
        if (status == refused) return true;
    return false;
}

struct Job {
    std::string user;
    std::string title;
    std::string copies;
    std::vector<CupsOption> options;
    std::string inputPath;
    PpdSettings ppd;
    std::string rcsetupPath;
    std::string infDir;
};

// Applies each setting with rcsetup on the job's rc file. Returns 0, or 1
// when rcsetup itself fails (as opposed to refusing a value).
int ApplySettings(const Job& job, const std::string& jobRcPath) {
    const std::vector<SettingStep> steps = PlanSettings(job.options, job.ppd.defaults, job.copies);
    for (const SettingStep& step : steps) {
        for (const SettingValue& value : step.values) {
            ChildLaunch launch;
            launch.argv = {job.rcsetupPath, "-rcfile", jobRcPath, step.rcsetupOption, value.word};
            launch.stdoutFd = 2;  // nothing but the print job may reach standard output
            const int status = RunChild(launch);
            // CUPS cancels a job by signalling the filter's whole process
            // group, so rcsetup may have been ended by the same SIGTERM.
            if (g_stopRequested) return 0;
            if (status == 0) break;
            if (!IsRefusal(status)) {
                Message("ERROR: " + job.rcsetupPath + " failed with status " +
                        std::to_string(status));
                return 1;
            }
            Message("WARNING: Ignoring " + step.name + "=" + value.given + " (" + value.origin +
                    "): the printer does not accept it");
        }
    }
    return 0;
}

// The settings that decide how the document is rendered and passed on.
struct PrintPlan {
    RasterSize raster;
    int passes = 1;         // one pwgfilter job per collated copy
    int copiesPerPage = 1;  // copies pwgfilter makes of each page
};

int ReadPrintPlan(const Job& job, const std::string& jobRcPath, PrintPlan* pPlan) {
    ResetRcInfo();
    if (LoadRcFile(jobRcPath.c_str(), &g_RcInfo) != 0) {
        Message("ERROR: Cannot read the job's settings");
        return 1;
    }
    const char* pszPaper = GetCurrentRcValue("PageSize", &g_RcInfo);
    const char* pszCollate = GetCurrentRcValue("Collate", &g_RcInfo);
    const int copies = g_RcInfo.pParamTable[kCopies].nValue;

    const std::string paperInfoPath = job.infDir + "/" + kPaperInfoName;
    std::string paperInfo;
    if (ReadWholeFile(paperInfoPath, kMaxSmallFileBytes, &paperInfo) != 0) {
        Message("ERROR: Cannot read " + paperInfoPath);
        return 1;
    }
    if (!pszPaper || FindRasterSize(paperInfo, pszPaper, &pPlan->raster) != 0) {
        Message(std::string("ERROR: No raster size for paper ") + (pszPaper ? pszPaper : "?") +
                " in " + paperInfoPath);
        return 1;
    }

    // pwgfilter prints every page once when Collate is ON, so collated
    // copies are made here as whole passes over the document.
    const bool collate = pszCollate && strcmp(pszCollate, "ON") == 0;
    if (copies > 1) {
        if (collate)
            pPlan->passes = copies;
        else
            pPlan->copiesPerPage = copies;
    }
    return 0;
}

std::string InputArgument(const std::string& path) {
    return path[0] == '-' ? "./" + path : path;
}

// Moves the rendered pages from Ghostscript to pwgfilter, reporting each
// finished page. Ends at the end of the pages, when pwgfilter stops taking
// them, or when a stop was requested.
void CopyPages(int fromFd, int toFd, const PrintPlan& plan, uint32_t* pPageNumber) {
    PpmPageCounter counter;
    std::vector<uint8_t> buffer(kCopyBufferBytes);
    while (!g_stopRequested) {
        const ssize_t n = read(fromFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const int ended = counter.Feed(buffer.data(), static_cast<size_t>(n));
        if (WriteAll(toFd, buffer.data(), static_cast<size_t>(n)) != 0) return;
        for (int i = 0; i < ended; ++i)
            Message("PAGE: " + std::to_string(++*pPageNumber) + " " +
                    std::to_string(plan.copiesPerPage));
    }
}

// One pass: Ghostscript | (count) | pwgfilter > standard output.
int RunPass(const Job& job, const std::string& jobRcPath, const JobDir& dir, const PrintPlan& plan,
            uint32_t* pPageNumber) {
    Pipe pages, filterInput;
    if (MakePipe(&pages) != 0 || MakePipe(&filterInput) != 0) {
        Message("ERROR: Cannot create a pipe");
        return 1;
    }

    ChildLaunch render;
    const std::string size =
        std::to_string(plan.raster.width) + "x" + std::to_string(plan.raster.height);
    render.argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r600",
                   "-g" + size, "-dFIXEDMEDIA", "-dPDFFitPage", "-dPSFitPage",
                   "-sstdout=%stderr", "-sOutputFile=%stdout", "-f", InputArgument(job.inputPath)};
    render.stdoutFd = pages.writeEnd.get();

    ChildLaunch filter;
    filter.argv = {job.ppd.binDir + "/pwgfilter", "-pi", job.infDir + "/" + kPaperInfoName, "-rc",
                   jobRcPath};
    filter.stdinFd = filterInput.readEnd.get();
    // Cleaned by pwgfilter's own rule, so the values passed are those printed.
    filter.setEnv = {"OWNER=" + SanitizePjlValue(job.user.c_str(), true),
                     "TITLE=" + SanitizePjlValue(job.title.c_str(), true), "TMPDIR=" + dir.Path()};
    const std::string* pPassword = FindCupsOption(job.options, "job-password");
    if (pPassword)
        filter.setEnv.push_back("PASSWORD=" + *pPassword);
    else
        filter.unsetEnv.push_back("PASSWORD");

    const pid_t renderPid = StartChild(render);
    TrackChild(&g_renderPid, renderPid);
    const pid_t filterPid = renderPid < 0 ? -1 : StartChild(filter);
    TrackChild(&g_filterPid, filterPid);
    pages.writeEnd.reset();
    filterInput.readEnd.reset();

    if (renderPid > 0 && filterPid > 0)
        CopyPages(pages.readEnd.get(), filterInput.writeEnd.get(), plan, pPageNumber);

    // Closing both ends lets each child see the end: Ghostscript a broken
    // pipe, pwgfilter the end of its pages, after which it ends the job.
    pages.readEnd.reset();
    filterInput.writeEnd.reset();
    const int renderStatus = renderPid > 0 ? WaitChild(renderPid) : -1;
    g_renderPid = 0;
    const int filterStatus = filterPid > 0 ? WaitChild(filterPid) : -1;
    g_filterPid = 0;

    if (renderPid < 0 || filterPid < 0) {
        Message("ERROR: Cannot start Ghostscript or pwgfilter");
        return 1;
    }
    // A cancelled job: pwgfilter closes a job it has started with its
    // footer and status 0; before its first page it ends by the signal,
    // having written nothing.
    const bool cancelled =
        g_stopRequested && (filterStatus == 0 || filterStatus == 128 + SIGTERM);
    if (cancelled) return 0;
    if (filterStatus != 0) {
        Message("ERROR: pwgfilter failed with status " + std::to_string(filterStatus));
        return 1;
    }
    if (renderStatus != 0) {
        Message("ERROR: Ghostscript could not render the document (status " +
                std::to_string(renderStatus) + ")");
        return 1;
    }
    return 0;
}

// Checks what the job and its queue ask for before anything is started.
int PrepareJob(int argc, char** argv, Job* pJob) {
    pJob->user = argv[2];
    pJob->title = argv[3];
    pJob->copies = argv[4];
    pJob->options = ParseCupsOptions(argv[5]);
    if (argc == 7) pJob->inputPath = argv[6];

    const char* pszPpd = getenv("PPD");
    std::string ppdText;
    if (!pszPpd || ReadWholeFile(pszPpd, kMaxPpdBytes, &ppdText) != 0) {
        Message(std::string("ERROR: Cannot read the queue's PPD file ") +
                (pszPpd ? pszPpd : "(PPD is not set)"));
        return 1;
    }
    std::string why;
    if (ParsePpdSettings(ppdText, &pJob->ppd, &why) != 0) {
        Message("ERROR: Cannot use the queue's PPD file: " + why);
        return 1;
    }
    const std::string& printer = pJob->ppd.printerName;
    pJob->rcsetupPath = pJob->ppd.binDir + "/rcsetup_" + printer;
    pJob->infDir = std::string(QD_PRINTERS_ROOT) + "/" + printer + "/inf";
    if (access(pJob->rcsetupPath.c_str(), X_OK) != 0) {
        Message("ERROR: Cannot run " + pJob->rcsetupPath);
        return 1;
    }

    // A held job whose PIN cannot be used must not print unheld.
    const std::string* pPassword = FindCupsOption(pJob->options, "job-password");
    const std::string* pEncryption = FindCupsOption(pJob->options, "job-password-encryption");
    if (pPassword && (!IsPassword(*pPassword) || (pEncryption && *pEncryption != "none"))) {
        Message("ERROR: The job password must be 1 to 16 digits, sent unencrypted");
        return 1;
    }
    return 0;
}

}  // namespace

int RunWrapper(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        fprintf(stderr, "Usage: %s job-id user title copies options [file]\n",
                argc > 0 ? argv[0] : "qdpwg-wrapper");
        return 1;
    }
    InstallSignalHandlers();

    Job job;
    if (PrepareJob(argc, argv, &job) != 0) return 1;

    JobDir dir;
    if (!dir.Ok()) {
        Message("ERROR: Cannot create a temporary directory");
        return 1;
    }
    // Ghostscript needs a file it can seek in, and a collated job reads the
    // document once per copy.
    if (job.inputPath.empty()) {
        job.inputPath = dir / "input";
        if (CopyToFile(0, job.inputPath) != 0) {
            if (g_stopRequested) return 0;
            Message("ERROR: Cannot store the document in " + dir.Path());
            return 1;
        }
    }

    const std::string printerRc = job.infDir + "/qd" + job.ppd.printerName + "rc";
    const std::string jobRcPath = dir / ("qd" + job.ppd.printerName + "rc");
    UniqueFd printerRcFd(open(printerRc.c_str(), O_RDONLY | O_CLOEXEC));
    if (!printerRcFd || CopyToFile(printerRcFd.get(), jobRcPath) != 0) {
        Message("ERROR: Cannot copy the printer's settings from " + printerRc);
        return 1;
    }

    Message("INFO: Applying the job's settings");
    PrintPlan plan;
    if (ApplySettings(job, jobRcPath) != 0 || ReadPrintPlan(job, jobRcPath, &plan) != 0) return 1;

    uint32_t pageNumber = 0;
    for (int pass = 1; pass <= plan.passes && !g_stopRequested; ++pass) {
        if (plan.passes > 1)
            Message("INFO: Printing copy " + std::to_string(pass) + " of " +
                    std::to_string(plan.passes));
        else
            Message("INFO: Printing the document");
        if (RunPass(job, jobRcPath, dir, plan, &pageNumber) != 0) return 1;
    }
    return 0;
}
