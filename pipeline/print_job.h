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
//
// PrintJob runs the steps in order; each lives in a file named after it,
// and this header brings in what the hosts use of them: job_messages.h
// (the host's sink and the children's lines), job_children.h (start,
// cancel and end of the children), job_dir.h (the job directory and what
// killed jobs left), printer_setup.h, rcsetup_run.h (the settings),
// print_plan.h, filter_run.h (pwgfilter and the pump of its output) and
// ghostscript_pass.h.
#ifndef QD_PRINT_JOB_H
#define QD_PRINT_JOB_H

#include <memory>
#include <string>
#include <vector>

#include "filter_run.h"
#include "ghostscript_pass.h"
#include "job_children.h"
#include "job_dir.h"
#include "job_messages.h"
#include "print_plan.h"
#include "printer_setup.h"
#include "rcsetup_run.h"

namespace qdpipeline {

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
    bool Cancelled() const noexcept { return m_children.Cancelled(); }

private:
    void Say(Severity severity, const std::string& text) const;
    // Ends pwgfilter's run (FilterRun::End) and forgets it.
    int EndFilter();

    PrinterSetup m_printer;
    JobMessages m_messages;
    JobChildren m_children;
    std::string m_dir;
    std::string m_rcPath;
    std::unique_ptr<FilterRun> m_filter;  // pwgfilter and its pump, while they run
};

}  // namespace qdpipeline

#endif
