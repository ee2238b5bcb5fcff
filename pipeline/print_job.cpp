// One print job: job directory, settings through rcsetup, print plan,
// Ghostscript into pwgfilter, and the end of every child, in that order.

#include "print_job.h"

#include <fcntl.h>
#include <unistd.h>

#include "qd_resources.h"
#include "qdfiletool.h"

namespace qdpipeline {

// Carries a job through its private directory: Begin creates it and copies the printer's rc file
// there, ApplySettings changes that copy, and ReadPlan turns it into the plan for printing. Pages
// then take one of two routes: PrintDocument gives each pass a filter of its own, while
// StartFilter keeps one in m_filter for the host to write into until FinishFilter. m_dir and
// m_rcPath are empty until Begin sets them, so it has to come first. The steps that run programs
// share m_children, which is how one Cancel reaches them.
PrintJob::PrintJob(PrinterSetup printer, MessageSink messages, ChildLines childLines)
    : m_printer(std::move(printer)),
      m_messages(std::move(messages), childLines),
      m_children(m_messages) {}

PrintJob::~PrintJob() {
    if (m_filter) {
        // A filter still held here was never finished. It has to end before the directory is
        // removed, because it was given the rc copy and the directory to work with.
        Cancel();
        EndFilter();
    }
    if (!m_dir.empty()) RemoveJobDir(m_dir);
}

void PrintJob::Say(Severity severity, const std::string& text) const {
    m_messages.Say(severity, text);
}

void PrintJob::Cancel() noexcept { m_children.Cancel(); }

const std::string& PrintJob::DirPath() const { return m_dir; }

const std::string& PrintJob::RcPath() const { return m_rcPath; }

int PrintJob::Begin(const std::string& tmpBase) {
    if (!IsPrinterName(m_printer.printerName.c_str())) {
        Say(Severity::kError, "Job: no usable printer name (\"" + m_printer.printerName + "\")");
        return 1;
    }
    const std::string printerRc = m_printer.FilePath(kPrinterRcFile);
    // Both paths are tested here, so ReadPlan can use the paperinfo path without checking it for
    // empty again.
    if (printerRc.empty() || m_printer.FilePath(kPrinterPaperInfo).empty()) {
        Say(Severity::kError, "Job: the paths of the printer's files are too long");
        return 1;
    }
    const std::string base = TmpBase(tmpBase);
    if (MakeJobDir(base, &m_dir) != 0) {
        Say(Severity::kError, "Job: cannot create a temporary directory in " + base);
        return 1;
    }

    // The job's copy keeps the rc file's name.
    m_rcPath = m_dir + printerRc.substr(printerRc.rfind('/'));
    UniqueFd printerRcFd(open(printerRc.c_str(), O_RDONLY | O_CLOEXEC));
    if (!printerRcFd || CopyToFile(printerRcFd.get(), m_rcPath, m_children.CancelFlag()) != 0) {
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
    if (CopyToFile(fd, *pPath, m_children.CancelFlag()) != 0) {
        // A copy cut short by a cancel counts as success and may leave a partial file;
        // PrintDocument starts no pass once the job is cancelled, so that file is not rendered.
        if (Cancelled()) return 0;
        Say(Severity::kError, "Job: cannot store the document in " + m_dir);
        return 1;
    }
    return 0;
}

int PrintJob::ApplySettings(const std::vector<SettingStep>& steps) {
    return ApplySettingSteps(steps, m_printer.RcsetupPath(), m_rcPath, m_children, m_messages);
}

int PrintJob::ReadPlan(PrintPlan* pPlan) {
    if (ReadPrintPlan(m_rcPath, m_printer.FilePath(kPrinterPaperInfo), m_messages, pPlan) != 0)
        return 1;

    // Uncollated copies of a two-sided job would put one page on both
    // sides of a sheet: such copies are collated instead.
    if (pPlan->duplex && !pPlan->collate && pPlan->copies > 1) {
        Say(Severity::kInfo, "Two-sided copies are collated, so no sheet carries one page twice");
        const SettingStep collate{
            "Collate", "-collate", {{"ON", "True", "two-sided copies"}}, true};
        // The rc copy has to change as well as the plan, since pwgfilter takes its settings from
        // that file. The step is marked required, so a refusal fails the job instead of only
        // giving a warning.
        if (ApplySettings({collate}) != 0) return 1;
        pPlan->collate = true;
    }

    // Runs after the collation change, which decides the split: 3 uncollated two-sided copies
    // become 3 passes with 1 copy per page, not 1 pass with 3.
    PlanPasses(pPlan);
    return 0;
}

int PrintJob::StartFilter(const PrintPlan& plan, const JobIdentity& identity,
                          const FilterOutput& output) {
    (void)plan;
    m_filter.reset(
        new FilterRun(m_printer, m_rcPath, m_dir, identity, output, m_children, m_messages));
    if (m_filter->Start() == 0) return 0;
    // Dropping the failed run makes FilterInputFd return -1 and leaves the destructor nothing to
    // end.
    m_filter.reset();
    return 1;
}

int PrintJob::FilterInputFd() const { return m_filter ? m_filter->InputFd() : -1; }

int PrintJob::EndFilter() {
    // Needs a filter in m_filter; both callers test for one first.
    const int status = m_filter->End();
    m_filter.reset();
    return status;
}

int PrintJob::FinishFilter() {
    if (!m_filter) {
        Say(Severity::kError, "Filter: pwgfilter was not started");
        return 1;
    }
    const int status = EndFilter();
    // A cancelled job is no failure: pwgfilter closes a started job with
    // its footer, and one that had no page yet has written nothing.
    if (Cancelled()) return 0;
    if (status == FilterRun::kOutputRefused) return 1;
    return status != 0 ? FilterFailed(status, m_messages) : 0;
}

int PrintJob::PrintDocument(const std::string& documentPath, const PrintPlan& plan,
                            const JobIdentity& identity, const FilterOutput& output,
                            const PageSink& pages) {
    // Lives outside the loop so that each pass receives the count the previous one left.
    uint32_t pageNumber = 0;
    // A cancel between passes ends the loop and returns 0, while a failed pass returns at once and
    // drops the remaining copies.
    for (int32_t pass = 1; pass <= plan.passes && !Cancelled(); ++pass) {
        if (plan.passes > 1)
            Say(Severity::kInfo,
                "Printing copy " + std::to_string(pass) + " of " + std::to_string(plan.passes));
        else
            Say(Severity::kInfo, "Printing the document");
        // The pass starts and ends its own pwgfilter.
        FilterRun filter(m_printer, m_rcPath, m_dir, identity, output, m_children, m_messages);
        if (RunGhostscriptPass(documentPath, plan, filter, m_children, m_messages, pages,
                               &pageNumber) != 0)
            return 1;
    }
    return 0;
}

}  // namespace qdpipeline
