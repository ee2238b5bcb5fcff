// One job of the Printer Application from its start to its end: the
// printer's device taken, the job's settings applied through rcsetup,
// pwgfilter's output written to the device with a time limit, and
// cancellation passed on to the children.
#ifndef QD_JOB_RUN_H
#define QD_JOB_RUN_H

#include <pappl/pappl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/app_printers.h"
#include "driver/job_settings.h"
#include "fences/running_jobs.h"
#include "print_job.h"

class JobRun {
public:
    JobRun(pappl_job_t* job, pappl_device_t* papplDevice);
    // Stops the children if they still run, removes the job's files and
    // gives the device back.
    ~JobRun();
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    // Takes the printer's device for this job: a raster job streamed while
    // another job holds the printer is refused (false, with the reason set
    // as the job's message); see job_queue.h.
    bool TakeDevice();

    // Job directory, rc copy, the job's settings and the print plan.
    // Returns false after logging why.
    bool Prepare(const pappl_pr_options_t* options);

    qdpipeline::PrintJob& Job() { return *m_printJob; }
    const qdpipeline::PrintPlan& Plan() const { return m_plan; }
    const qdpipeline::JobIdentity& Identity() const { return m_identity; }
    // pwgfilter's output, written to the job's device.
    qdpipeline::FilterOutput Output();

    // Flushes the device after the last byte and, on a network printer,
    // waits for the printer to take every byte and close (device_gate.h:
    // WaitForPrinterEnd); false when a write failed or the printer did not
    // take the job's end.
    bool FinishOutput();
    bool Cancelled() const;
    // pwgfilter's input refused the host's pages (error: the errno): logged
    // as a consequence; the job's reason is a cancel's, the device's or
    // pwgfilter's own (its line, or FinishFilter's from its status).
    void PagesRefused(int error);

private:
    void WatchForCancel();
    static std::string WriteFailure(int error);
    void DeviceFailed(const char* pszWhy);
    void AwaitPrinterEnd();
    bool WriteToDevice(const uint8_t* pData, size_t size);
    std::vector<IppChoice> Choices(const pappl_pr_options_t* options) const;

    pappl_job_t* m_job;
    pappl_device_t* m_papplDevice;
    pappl_device_t* m_device = nullptr;
    const AppPrinter* m_printer = nullptr;
    bool m_entered = false;
    bool m_streamed = false;
    std::atomic<bool> m_writeFailed{false};
    std::atomic<int64_t> m_writeSinceMs{0};  // start of the write in progress, 0: none
    std::unique_ptr<qdpipeline::PrintJob> m_printJob;
    std::unique_ptr<RunningJobScope> m_running;  // while m_printJob lives
    qdpipeline::PrintPlan m_plan;
    qdpipeline::JobIdentity m_identity;

    std::mutex m_watchMutex;
    std::condition_variable m_watchStop;
    bool m_stopWatch = false;
    std::thread m_watcher;
};

#endif
