// One job of the Printer Application.

#include "job_run.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "driver/job_settings.h"
#include "fences/device_gate.h"
#include "fences/job_queue.h"
#include "fences/server_stop.h"

namespace {

// How often a running job looks whether it was cancelled or its device
// has stalled.
constexpr std::chrono::milliseconds kCancelPoll{100};

constexpr int64_t kCancelledWriteMs = 2000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string SidesWord(pappl_sides_t sides) {
    switch (sides) {
    case PAPPL_SIDES_TWO_SIDED_LONG_EDGE:
        return "two-sided-long-edge";
    case PAPPL_SIDES_TWO_SIDED_SHORT_EDGE:
        return "two-sided-short-edge";
    case PAPPL_SIDES_ONE_SIDED:
        return "one-sided";
    default:
        return "";
    }
}

std::string ColorWord(pappl_color_mode_t mode) {
    if (mode & PAPPL_COLOR_MODE_COLOR) return "color";
    if (mode & (PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_AUTO_MONOCHROME |
                PAPPL_COLOR_MODE_PROCESS_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL))
        return "monochrome";
    if (mode & PAPPL_COLOR_MODE_AUTO) return "auto";
    return "";
}

// print-scaling for Ghostscript's documents; fit (and no choice) is its
// fitted default.
std::string ScalingWord(pappl_scaling_t scaling) {
    switch (scaling) {
    case PAPPL_SCALING_AUTO:
        return "auto";
    case PAPPL_SCALING_AUTO_FIT:
        return "auto-fit";
    case PAPPL_SCALING_FILL:
        return "fill";
    case PAPPL_SCALING_NONE:
        return "none";
    default:
        return "";
    }
}

std::string AttributeText(ipp_attribute_t* attr) {
    if (!attr) return "";
    char szValue[256];
    ippAttributeString(attr, szValue, sizeof szValue);
    return szValue;
}

}  // namespace

JobRun::JobRun(pappl_job_t* job, pappl_device_t* papplDevice)
    : m_job(job), m_papplDevice(papplDevice) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* pszDriver = papplPrinterGetDriverName(printer);
    m_printer = pszDriver ? FindAppPrinter(pszDriver) : nullptr;
}

JobRun::~JobRun() {
    if (m_watcher.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_stopWatch = true;
        }
        m_watchStop.notify_all();
        m_watcher.join();
    }
    // Stops what still runs and removes the job directory.
    m_running.reset();
    m_printJob.reset();
    if (m_entered) {
        CloseJobDevice(m_device, m_papplDevice);
        if (m_streamed) ReleaseStreamedPrinter(m_job);
    }
}

bool JobRun::TakeDevice() {
    m_streamed = papplJobGetFilename(m_job) == nullptr;
    if (m_streamed && !TakePrinterForStream(m_job)) {
        papplLogJob(m_job, PAPPL_LOGLEVEL_ERROR, "The printer is printing another job.");
        papplJobSetMessage(m_job, "The printer is printing another job: send this one again.");
        return false;
    }
    m_entered = true;
    m_device = OpenJobDevice(m_job, m_papplDevice);
    if (m_device) {
        papplPrinterSetReasons(papplJobGetPrinter(m_job), PAPPL_PREASON_NONE,
                               PAPPL_PREASON_OFFLINE);
        NoteDeviceFailure(papplJobGetPrinter(m_job), "");
    }
    return true;
}

bool JobRun::Cancelled() const {
    return papplJobIsCanceled(m_job) || (m_printJob && m_printJob->Cancelled());
}

// The job's attributes as PAPPL has merged them into the options, and the
// printer's defaults.
std::vector<IppChoice> JobRun::Choices(const pappl_pr_options_t* options) const {
    pappl_printer_t* printer = papplJobGetPrinter(m_job);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    auto given = [this](const char* name) { return papplJobGetAttribute(m_job, name) != nullptr; };
    const bool mediaCol = given("media-col");

    IppValues job;
    if (given("media") || mediaCol) job["media"] = options->media.size_name;
    if (mediaCol) job["media-type"] = options->media.type;
    if (mediaCol || given("media-source")) job["media-source"] = options->media.source;
    if (given("sides")) job["sides"] = SidesWord(options->sides);
    if (given("print-color-mode")) job["print-color-mode"] = ColorWord(options->print_color_mode);
    if (given("copies")) job["copies"] = std::to_string(options->copies);
    if (given("print-quality"))
        job["print-quality"] = std::to_string(static_cast<int>(options->print_quality));
    job["multiple-document-handling"] =
        AttributeText(papplJobGetAttribute(m_job, "multiple-document-handling"));
    for (int i = 0; i < options->num_vendor; ++i)
        if (given(options->vendor[i].name)) job[options->vendor[i].name] = options->vendor[i].value;

    IppValues defaults = {{"media", data.media_default.size_name},
                          {"media-type", data.media_default.type},
                          {"media-source", data.media_default.source},
                          {"sides", SidesWord(data.sides_default)},
                          {"print-color-mode", ColorWord(data.color_default)},
                          {"copies", "1"}};
    ipp_t* pDefaults = papplPrinterGetDriverAttributes(printer);
    for (const VendorSetting& setting : m_printer->vendor) {
        const std::string defaultName = std::string(setting.ippName) + "-default";
        defaults[setting.ippName] =
            AttributeText(ippFindAttribute(pDefaults, defaultName.c_str(), IPP_TAG_ZERO));
    }
    ippDelete(pDefaults);
    return JobIppChoices(m_printer->vendor, job, defaults);
}

bool JobRun::Prepare(const pappl_pr_options_t* options) {
    if (!m_printer) {
        papplLogJob(m_job, PAPPL_LOGLEVEL_ERROR, "The printer's driver has no printer files.");
        return false;
    }
    if (!m_device) {
        papplLogJob(m_job, PAPPL_LOGLEVEL_ERROR, "Cannot open the device %s.",
                    papplPrinterGetDeviceURI(papplJobGetPrinter(m_job)));
        return false;
    }

    // Who the job is for, and its PIN: a held job whose PIN cannot be used
    // must not print unheld.
    m_identity.owner = papplJobGetUsername(m_job) ? papplJobGetUsername(m_job) : "";
    m_identity.title = papplJobGetName(m_job) ? papplJobGetName(m_job) : "";
    if (ipp_attribute_t* pPassword = papplJobGetAttribute(m_job, "job-password")) {
        int length = 0;
        const void* pData = ippGetOctetString(pPassword, 0, &length);
        m_identity.hasPassword = true;
        m_identity.password =
            pData ? std::string(static_cast<const char*>(pData), static_cast<size_t>(length)) : "";
        const std::string encryption =
            AttributeText(papplJobGetAttribute(m_job, "job-password-encryption"));
        if (!qdpipeline::IsJobPassword(m_identity.password) ||
            (!encryption.empty() && encryption != "none")) {
            papplLogJob(m_job, PAPPL_LOGLEVEL_ERROR,
                        "The job password must be 1 to 16 digits, sent unencrypted.");
            papplJobSetMessage(m_job, "The job password must be 1 to 16 digits, sent unencrypted.");
            return false;
        }
    }

    // Page spool files and job directories of an earlier server killed
    // with its children.
    qdpipeline::RemoveLeftPageSpoolFiles();
    qdpipeline::RemoveLeftJobDirs("");
    const AppConfig& config = GetAppConfig();
    qdpipeline::PrinterSetup setup;
    setup.printerName = m_printer->caps.name;
    setup.binDir = config.binDir;
    setup.dataRoot = config.printersRoot;
    pappl_job_t* job = m_job;
    const std::atomic<bool>* pDeviceFailed = &m_writeFailed;
    m_printJob.reset(new qdpipeline::PrintJob(
        setup,
        [job, pDeviceFailed](qdpipeline::Severity severity, const std::string& text) {
            // The children's own lines (Ghostscript, rcsetup) are debug
            // messages of the job.
            const bool problem = severity == qdpipeline::Severity::kError ||
                                 severity == qdpipeline::Severity::kWarning;
            const pappl_loglevel_t level =
                severity == qdpipeline::Severity::kError     ? PAPPL_LOGLEVEL_ERROR
                : severity == qdpipeline::Severity::kWarning ? PAPPL_LOGLEVEL_WARN
                : severity == qdpipeline::Severity::kInfo    ? PAPPL_LOGLEVEL_INFO
                                                             : PAPPL_LOGLEVEL_DEBUG;
            papplLogJob(job, level, "%s", text.c_str());
            // A failed device's reason stays the job's message.
            if (problem && !pDeviceFailed->load()) papplJobSetMessage(job, "%s", text.c_str());
        },
        qdpipeline::ChildLines::kToSink));
    m_running.reset(new RunningJobScope(m_printJob.get()));
    m_watcher = std::thread(&JobRun::WatchForCancel, this);

    const std::vector<qdpipeline::SettingStep> steps =
        PlanJobSettings(m_printer->papers, Choices(options));
    if (m_printJob->Begin("") != 0 || m_printJob->ApplySettings(steps) != 0 ||
        m_printJob->ReadPlan(&m_plan) != 0)
        return false;
    // page-ranges: PAPPL has checked it is one range of pages from 1.
    if (papplJobGetAttribute(m_job, "page-ranges")) {
        m_plan.firstPage = options->first_page;
        m_plan.lastPage =
            options->last_page < static_cast<unsigned>(INT_MAX) ? options->last_page : 0;
    }
    m_plan.scaling = ScalingWord(options->print_scaling);
    return true;
}

qdpipeline::FilterOutput JobRun::Output() {
    qdpipeline::FilterOutput output;
    output.sink = [this](const uint8_t* pData, size_t size) { return WriteToDevice(pData, size); };
    return output;
}

bool JobRun::WriteToDevice(const uint8_t* pData, size_t size) {
    if (m_writeFailed) return false;
    m_writeSinceMs = NowMs();
    errno = 0;
    // PAPPL's devices leave the errno of the write that failed.
    const bool written = papplDeviceWrite(m_device, pData, size) >= 0;
    const int error = errno;
    m_writeSinceMs = 0;
    if (!written) DeviceFailed(WriteFailure(error).c_str());
    return !m_writeFailed;
}

std::string JobRun::WriteFailure(int error) {
    return std::string("The printer closed the connection or cannot be reached: ") +
           (error != 0 ? strerror(error) : "no cause given") + ".";
}

// Fails the job once, with a reason the user reads and the printer's
// offline-report, which the next job that reaches the printer clears.
void JobRun::DeviceFailed(const char* pszWhy) {
    if (m_writeFailed.exchange(true)) return;
    papplLogJob(m_job, PAPPL_LOGLEVEL_ERROR, "%s", pszWhy);
    papplJobSetMessage(m_job, "%s", pszWhy);
    papplPrinterSetReasons(papplJobGetPrinter(m_job), PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
    NoteDeviceFailure(papplJobGetPrinter(m_job), pszWhy);
}

bool JobRun::FinishOutput() {
    if (m_device && !m_writeFailed) {
        // papplDeviceFlush returns nothing: a write it made that failed
        // counts a request but no bytes.
        pappl_devmetrics_t before, after;
        papplDeviceGetMetrics(m_device, &before);
        m_writeSinceMs = NowMs();
        errno = 0;
        papplDeviceFlush(m_device);
        const int error = errno;
        m_writeSinceMs = 0;
        papplDeviceGetMetrics(m_device, &after);
        if (after.write_requests != before.write_requests &&
            after.write_bytes == before.write_bytes)
            DeviceFailed(WriteFailure(error).c_str());
    }
    // A cancelled job's end is not waited for: the job is not completed.
    if (m_device && !m_writeFailed && !Cancelled()) AwaitPrinterEnd();
    return !m_writeFailed;
}

void JobRun::AwaitPrinterEnd() {
    const AppConfig& config = GetAppConfig();
    if (config.deviceEndSeconds == 0) return;
    pappl_printer_t* printer = papplJobGetPrinter(m_job);
    pappl_system_t* system = papplPrinterGetSystem(printer);
    PrinterEndWait wait;
    wait.stallSeconds = config.deviceTimeoutSeconds;
    wait.closeSeconds = config.deviceEndSeconds;
    const int64_t startMs = NowMs();
    // A server that ends waits a short while only, as for a stalled write.
    wait.stop = [this, system, startMs] {
        return Cancelled() || (ServerStopping(system) && NowMs() - startMs > kCancelledWriteMs);
    };
    papplLogJob(m_job, PAPPL_LOGLEVEL_DEBUG, "Waiting for the printer to take the job's end.");
    int error = 0;
    const PrinterEnd end =
        WaitForPrinterEnd(m_device, m_papplDevice, papplPrinterGetDeviceURI(printer), wait, &error);
    switch (end) {
    case PrinterEnd::kTaken:
        papplLogJob(m_job, PAPPL_LOGLEVEL_DEBUG, "The printer took the whole job.");
        return;
    case PrinterEnd::kNotWatched:
        return;
    case PrinterEnd::kUnknown:
        papplLogJob(m_job, PAPPL_LOGLEVEL_WARN,
                    "The job's connection to the printer is not known; the job's end is not "
                    "confirmed.");
        return;
    case PrinterEnd::kClosedEarly:
        DeviceFailed((std::string("The printer closed the connection before it had taken all the "
                                  "data") +
                      (error != 0 ? std::string(": ") + strerror(error) : std::string()) + ".")
                         .c_str());
        return;
    case PrinterEnd::kStalled:
        DeviceFailed("The printer stopped taking data.");
        return;
    case PrinterEnd::kNotClosed:
        // Its host took the bytes; whether the printer read them, only its
        // close says.
        DeviceFailed(("The printer did not confirm within " +
                      std::to_string(config.deviceEndSeconds) +
                      " seconds that it had taken all the data.")
                         .c_str());
        return;
    case PrinterEnd::kStopped:
        if (!Cancelled())
            DeviceFailed("The server stopped before the printer confirmed the job's end.");
        return;
    }
}

void JobRun::PagesRefused(int error) {
    // Only a consequence: after a cancel or a device failure pwgfilter was
    // told to stop, and otherwise it ended the job on a failure of its own
    // (such as a page that did not fit its disk), whose reason it gave
    // itself or FinishFilter gives from its status. A message here would
    // take that reason's place.
    papplLogJob(m_job, PAPPL_LOGLEVEL_DEBUG, "pwgfilter takes no more pages: %s.",
                error != 0 ? strerror(error) : "no cause given");
}

void JobRun::WatchForCancel() {
    std::unique_lock<std::mutex> lock(m_watchMutex);
    const int64_t timeoutMs = static_cast<int64_t>(GetAppConfig().deviceTimeoutSeconds) * 1000;
    bool cancelled = false;
    while (!m_stopWatch) {
        if (!cancelled && papplJobIsCanceled(m_job)) {
            papplLogJob(m_job, PAPPL_LOGLEVEL_INFO, "Cancelling: the printer gets the job's end.");
            m_printJob->Cancel();
            cancelled = true;
        }
        // A server shutting down waits for no stalled device either.
        const bool ending =
            cancelled || ServerStopping(papplPrinterGetSystem(papplJobGetPrinter(m_job)));
        // A device that takes no data for that long has stalled: its
        // connection is broken, which ends the write.
        // After a cancel the job's end gets a short while only.
        const int64_t since = m_writeSinceMs.load();
        const int64_t limitMs = ending ? std::min(timeoutMs, kCancelledWriteMs) : timeoutMs;
        if (since != 0 && NowMs() - since > limitMs && !m_writeFailed) {
            DeviceFailed("The printer stopped taking data.");
            BreakDeviceConnection(m_device, m_papplDevice);
        }
        m_watchStop.wait_for(lock, kCancelPoll);
    }
}
