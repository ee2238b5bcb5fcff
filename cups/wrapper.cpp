// qdpwg-wrapper: one CUPS job from its arguments to the printer's bytes.
//
// The job itself is the shared pipeline's (print_job.h): a private copy of
// the printer's rc file with the job's settings set by the printer's own
// rcsetup, Ghostscript rendering at 600 dpi for the chosen paper, and
// pwgfilter, whose output goes straight to CUPS on standard output. This
// host turns the CUPS arguments, options and PPD into settings, prints the
// pipeline's messages as CUPS reads them ("ERROR:", "WARNING:", "INFO:",
// "PAGE:") and passes SIGTERM on as a cancel, so a cancelled job still
// ends with a complete PJL job.

#include "wrapper.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "cups_options.h"
#include "fd_write.h"
#include "paper_choice.h"
#include "ppd_settings.h"
#include "print_job.h"
#include "read_file.h"
#include "setting_plan.h"

namespace {

using qdpipeline::PrintJob;
using qdpipeline::Severity;

constexpr size_t kMaxPpdBytes = 4u << 20;

// The job the signal handler cancels; a signal that comes before the job
// exists is remembered and applied when it does.
std::atomic<PrintJob*> g_pJob{nullptr};
volatile sig_atomic_t g_stopRequested = 0;

void OnTerminate(int) {
    g_stopRequested = 1;
    if (PrintJob* pJob = g_pJob.load()) pJob->Cancel();
}

// No SA_RESTART: a blocking read or write returns EINTR so storing the
// document sees the request at once.
void InstallSignalHandlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void Message(const std::string& line) {
    const std::string text = line + "\n";
    // Nowhere to report a message that cannot be written.
    (void)WriteAll(2, text.data(), text.size());
}

// A child's own line (kDebug) goes to cupsd as the child wrote it.
void PipelineMessage(Severity severity, const std::string& text) {
    const char* pszPrefix = severity == Severity::kError     ? "ERROR: "
                            : severity == Severity::kWarning ? "WARNING: "
                            : severity == Severity::kInfo    ? "INFO: "
                                                             : "";
    Message(pszPrefix + text);
}

struct Job {
    std::string user;
    std::string title;
    std::string copies;
    std::vector<CupsOption> options;
    std::string inputPath;
    PpdSettings ppd;
};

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

    // A paper the printer lacks is refused, never replaced by the default.
    const PaperChoice paper = ChoosePaper(pJob->options, pJob->ppd);
    if (!paper.error.empty()) {
        Message("ERROR: Settings: " + paper.error);
        return 1;
    }
    if (!paper.note.empty()) Message("INFO: " + paper.note);
    if (!paper.paper.empty()) SetCupsOption(&pJob->options, "PageSize", paper.paper);

    // A held job whose PIN cannot be used must not print unheld.
    const std::string* pPassword = FindCupsOption(pJob->options, "job-password");
    const std::string* pEncryption = FindCupsOption(pJob->options, "job-password-encryption");
    if (pPassword &&
        (!qdpipeline::IsJobPassword(*pPassword) || (pEncryption && *pEncryption != "none"))) {
        Message("ERROR: The job password must be 1 to 16 digits, sent unencrypted");
        return 1;
    }
    return 0;
}

int RunJob(Job& job, PrintJob& print) {
    if (print.Begin("") != 0) return 1;
    // Ghostscript needs a file it can seek in, and a collated job reads the
    // document once per copy.
    if (job.inputPath.empty() && print.StoreDocument(0, &job.inputPath) != 0) return 1;
    if (print.Cancelled()) return 0;

    Message("INFO: Applying the job's settings");
    if (print.ApplySettings(PlanSettings(job.options, job.ppd.defaults, job.copies)) != 0) return 1;
    qdpipeline::PrintPlan plan;
    if (print.Cancelled()) return 0;
    if (print.ReadPlan(&plan) != 0) return 1;

    qdpipeline::JobIdentity identity;
    identity.owner = job.user;
    identity.title = job.title;
    if (const std::string* pPassword = FindCupsOption(job.options, "job-password")) {
        identity.hasPassword = true;
        identity.password = *pPassword;
    }
    qdpipeline::FilterOutput output;
    output.fd = 1;
    return print.PrintDocument(
        job.inputPath, plan, identity, output, [](uint32_t page, int32_t copies) {
            Message("PAGE: " + std::to_string(page) + " " + std::to_string(copies));
        });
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

    qdpipeline::PrinterSetup printer;
    printer.printerName = job.ppd.printerName;
    printer.binDir = job.ppd.binDir;
    PrintJob print(printer, PipelineMessage);
    g_pJob.store(&print);
    if (g_stopRequested) print.Cancel();
    const int status = RunJob(job, print);
    g_pJob.store(nullptr);
    return status;
}
