// One print job of the driver, as the CUPS filter wrapper and the Printer
// Application run it: a private job directory with a private copy of the
// printer's rc file, the job's settings applied to that copy by the
// printer's own rcsetup, the print plan read back (raster size, copies,
// collation), and the pages rendered by Ghostscript into pwgfilter, or
// written by the host straight into pwgfilter.
//
// Nothing here is process-global: every job is one PrintJob, and several
// may run at once on different threads. Messages go to the host's
// MessageSink; pages to its PageSink; pwgfilter's output to a descriptor
// the host gives or, through a pipe this object pumps on its own thread, to
// the host's OutputSink. Cancel() may be called from any thread or from a
// signal handler.
//
// Typical use:
//
//   qdpipeline::PrintJob job(printer, messages);
//   if (job.Begin("") != 0) fail;                      // JobDir + rc copy
//   if (job.ApplySettings(steps) != 0) fail;          // rcsetup -rcfile ...
//   qdpipeline::PrintPlan plan;
//   if (job.ReadPlan(&plan) != 0) fail;               // paper raster, copies
//   // a document:
//   job.PrintDocument(pdfPath, plan, identity, output, pages);
//   // or PPM pages the host writes itself:
//   job.StartFilter(plan, identity, output);
//   write(job.FilterInputFd(), ppm...);                // "P6\n<w> <h>\n255\n" + RGB
//   job.FinishFilter();
//
// Every int-returning call returns 0 on success and 1 on failure, after it
// has sent one ERROR message naming the stage that failed ("Settings:",
// "Rendering:", "Filter:", "Job:"), or after the host's OutputSink refused
// the output (the host reports that failure itself), or after pwgfilter
// reported its own failure (such as a page that did not fit its disk): its
// ERROR line, with the cause, is then the last one, the job's reason. A cancelled job returns 0
// from PrintDocument and FinishFilter (pwgfilter has closed the printer's job) and Cancelled() is
// true. The host must ignore SIGPIPE (writes to a child that has ended then fail with EPIPE instead
// of ending the process).
#ifndef QD_PRINT_JOB_H
#define QD_PRINT_JOB_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raster_size.h"

struct ChildLaunch;

namespace qdpipeline {

// kDebug is a child's own line as it wrote it (Ghostscript's and
// rcsetup's messages, pwgfilter's lines without a known prefix).
enum class Severity { kError, kWarning, kInfo, kDebug };

// Receives each message as one line without its prefix or line end. With
// ChildLines::kToSink the children's standard error comes here too, line
// by line: pwgfilter's "ERROR: ", "WARNING: " and "INFO: " lines with
// their severity and without the prefix, everything else as kDebug. The
// CUPS wrapper prints "ERROR: text" and so on (a kDebug line as it is);
// the Printer Application logs it with its job. Called on the thread that called the
// PrintJob function or on one of the job's own threads, one call at a time.
using MessageSink = std::function<void(Severity, const std::string& text)>;

// Where rcsetup's and pwgfilter's standard error go: this process's own
// (cupsd reads a filter's standard error itself), or the MessageSink
// (the Printer Application, whose standard error has no job attached).
// Ghostscript's is always read, for its page marks.
enum class ChildLines { kInherited, kToSink };

// Called once each page has been handed whole to pwgfilter: the page's
// number in the job (counting on over collated copies) and the copies
// pwgfilter makes of it.
using PageSink = std::function<void(uint32_t pageNumber, int32_t copies)>;

// Receives pwgfilter's output, in order; returns false when the bytes
// cannot be taken (the device failed), after reporting why: the job then
// ends as failed with no message of its own. Called on the job's own pump
// thread.
using OutputSink = std::function<bool(const uint8_t* pData, size_t size)>;

// Where pwgfilter's output goes: a descriptor the host owns (CUPS: 1),
// written by pwgfilter itself with no copy, or, when fd is -1, the sink.
struct FilterOutput {
    int fd = -1;
    OutputSink sink;
};

// One value to try for a setting, in rcsetup's words.
struct SettingValue {
    std::string word;    // what rcsetup is given
    std::string given;   // the choice as the job or the queue wrote it
    std::string origin;  // such as "job option" or "queue default"
};

// One setting of the job: the values are tried in order until rcsetup
// accepts one. A refused value (rcsetup status 2, 11 or 12) gives a
// WARNING naming the option, the value and its origin, and the next value
// is tried; when none is accepted the printer's rc value stays. A required
// step (paper, copies: a silent substitute would print something else than
// asked) has no fallback: a refusal fails the job with an ERROR.
struct SettingStep {
    std::string name;           // what the user knows it by ("MediaType", "copies")
    std::string rcsetupOption;  // such as "-md"
    std::vector<SettingValue> values;
    bool required = false;
};

// The printer a job is for.
struct PrinterSetup {
    std::string printerName;  // as in rcsetup_<printer>; IsPrinterName, checked by Begin
    std::string binDir;       // holds pwgfilter and rcsetup_<printer>
    std::string dataRoot;     // empty: the compiled-in QD_PRINTERS_ROOT

    // One of the printer's files (PrinterFile, qdfiletool.h); empty when
    // the path does not fit a path buffer of the settings library.
    std::string FilePath(int32_t file) const;
    std::string RcsetupPath() const;    // <binDir>/rcsetup_<printer>
    std::string PwgfilterPath() const;  // <binDir>/pwgfilter
};

// What the job's settings say about rendering and copies, read back from
// the job's rc file after the settings were applied.
struct PrintPlan {
    std::string paper;          // PageSize rc value, such as "A4"
    RasterSize raster;          // its raster size from paperinfo (600 dpi)
    int32_t copies = 1;         // Copies
    bool collate = false;       // Collate ON
    bool duplex = false;        // QDDuplex other than None
    bool mono = false;          // QDMonoColor Mono
    int32_t passes = 1;         // pwgfilter jobs to run: one per collated copy
    int32_t copiesPerPage = 1;  // copies pwgfilter makes of each page
    // The document's pages to render (from 1; lastPage 0: to the end). Set
    // by a host that takes page-ranges itself.
    uint32_t firstPage = 1;
    uint32_t lastPage = 0;
    // How pages are placed on the paper (page_scaling.h); empty: fitted.
    // Set by a host that takes print-scaling itself.
    std::string scaling;
};

// Who the job is for. Owner and title are cleaned for PJL before they
// reach pwgfilter; a password, when present, must be 1 to 16 digits.
struct JobIdentity {
    std::string owner;
    std::string title;
    bool hasPassword = false;
    std::string password;
};

bool IsJobPassword(const std::string& text);

// Removes the page spool files of pwgfilter runs that ended without
// removing them (a server killed with its children): those of processes
// that no longer run.
void RemoveLeftPageSpoolFiles();

// Removes the job directories a killed host left under tmpBase (empty:
// $TMPDIR or /tmp): those named qdpwg-<pid>-XXXXXX, as Begin names them,
// that are real directories (not links) owned by this user and whose
// process <pid> no longer runs. Directories of running jobs, other users'
// and anything else are left alone; nothing is followed through a link.
void RemoveLeftJobDirs(const std::string& tmpBase);

class PrintJob {
public:
    PrintJob(PrinterSetup printer, MessageSink messages,
             ChildLines childLines = ChildLines::kInherited);
    // Ends what is still running (as Cancel), waits for it and removes
    // the job directory with its files.
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Makes the private job directory qdpwg-<pid>-XXXXXX under tmpBase
    // (empty: $TMPDIR or /tmp) and copies the printer's rc file into it.
    int Begin(const std::string& tmpBase);
    const std::string& DirPath() const;  // valid after Begin
    const std::string& RcPath() const;   // the job's rc copy

    // Copies a document that arrives on a stream (such as CUPS's standard
    // input) into the job directory, since Ghostscript needs a file it can
    // seek in. *pPath gets the file's path.
    int StoreDocument(int fd, std::string* pPath);

    // Runs rcsetup_<printer> -rcfile <copy> OPTION VALUE for each step, in
    // order (see SettingStep); when every first value is accepted, all in
    // one run. Fails on any other rcsetup status.
    int ApplySettings(const std::vector<SettingStep>& steps);

    // Reads the job's rc copy and the paper's raster size.
    int ReadPlan(PrintPlan* pPlan);

    // Renders a PDF or PostScript file with Ghostscript at the plan's
    // raster size (600 dpi, fitted to the paper unless the plan's scaling
    // says otherwise) into pwgfilter, once per
    // pass; reports every page handed on to pages (may be empty).
    int PrintDocument(const std::string& documentPath, const PrintPlan& plan,
                      const JobIdentity& identity, const FilterOutput& output,
                      const PageSink& pages);

    // The raster path (and each pass of PrintDocument): starts pwgfilter
    // on a new pipe for its pages, for one pass. The host writes
    // PPM pages (P6, maxval 255, the plan's raster size) to
    // FilterInputFd() and then calls FinishFilter, which closes the input,
    // waits for the output to be pumped and for pwgfilter to end. The
    // output is pumped on its own thread while the host writes, so a full
    // pipe never blocks the host for good.
    int StartFilter(const PrintPlan& plan, const JobIdentity& identity, const FilterOutput& output);
    int FilterInputFd() const;
    int FinishFilter();

    // Ends the job from any thread or a signal handler (async-signal-safe):
    // sends SIGTERM to the running children, so pwgfilter closes a started
    // job with its PJL end. Later steps do nothing.
    void Cancel() noexcept;
    bool Cancelled() const noexcept { return m_cancelled.load(); }

    // How long a child told to stop may take before it is killed, and its
    // pwgfilter page spool files removed for it.
    static constexpr int kStopGraceMs = 5000;

private:
    struct Running;
    class ChildMessages;

    void Say(Severity severity, const std::string& text) const;
    // One line a child wrote to its standard error; bPrefixed: the line
    // may carry pwgfilter's severity prefixes.
    void ChildSaid(const std::string& line, bool bPrefixed) const;
    pid_t Launch(const ::ChildLaunch& launch, std::atomic<pid_t>* pSlot);
    // Sets every step's first value in one rcsetup run; false when a value
    // was refused (nothing is written then) or the run failed.
    bool SetFirstValuesAtOnce(const std::vector<SettingStep>& steps);
    int Reap(pid_t pid, std::atomic<pid_t>* pSlot);
    // Reports pwgfilter's failure (status, not 0) unless pwgfilter has
    // reported it itself as the job's reason (status 15: pages or copies
    // missing, with the room they needed). Returns 1.
    int FilterFailed(int status) const;
    // SIGTERM to the running children; they are killed when still running
    // kStopGraceMs later.
    void StopChildren() noexcept;
    int RunPass(const std::string& documentPath, const PrintPlan& plan, const JobIdentity& identity,
                const FilterOutput& output, const PageSink& pages, uint32_t* pPageNumber);
    // pwgfilter on a new pipe for its pages, whose writing end stays in
    // m_running->input, and the pump of its output; StartFilter ends what
    // was started when this fails.
    int StartFilterProcess(const PrintPlan& plan, const JobIdentity& identity,
                           const FilterOutput& output);
    int EndFilterProcess();
    void RemoveDir();

    PrinterSetup m_printer;
    MessageSink m_messages;
    ChildLines m_childLines;
    mutable std::mutex m_sayLock;  // the sink is called by one thread at a time
    std::string m_dir;
    std::string m_rcPath;

    std::atomic<bool> m_cancelled{false};
    std::atomic<int64_t> m_stopDeadlineMs{0};  // monotonic; 0: not told to stop
    std::atomic<pid_t> m_setupPid{0};
    std::atomic<pid_t> m_renderPid{0};
    std::atomic<pid_t> m_filterPid{0};
    std::unique_ptr<Running> m_running;  // pwgfilter and its pump, while they run
};

static_assert(std::atomic<pid_t>::is_always_lock_free, "Cancel needs lock-free process ids");
static_assert(std::atomic<bool>::is_always_lock_free, "Cancel needs a lock-free flag");
static_assert(std::atomic<int64_t>::is_always_lock_free, "Cancel needs a lock-free deadline");

}  // namespace qdpipeline

#endif
