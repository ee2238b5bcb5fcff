// One run of pwgfilter for a job: started on a new pipe for its pages,
// with the job's owner, title and password in its environment, its
// messages read for the host, and its output written by pwgfilter to a
// descriptor the host owns or pumped on a thread of its own to the host's
// OutputSink.
#ifndef QD_FILTER_RUN_H
#define QD_FILTER_RUN_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "job_children.h"
#include "job_messages.h"
#include "printer_setup.h"
#include "qd_resources.h"

namespace qdpipeline {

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

// Who the job is for. Owner and title are cleaned for PJL before they
// reach pwgfilter; a password, when present, must be 1 to 16 digits.
struct JobIdentity {
    std::string owner;
    std::string title;
    bool hasPassword = false;
    std::string password;
};

bool IsJobPassword(const std::string& text);

// pwgfilter while it runs: its process, the host's end of its input, and
// the thread that pumps its output to the host's sink.
class FilterRun {
public:
    // End: the host's sink refused the output (and said why).
    static constexpr int kOutputRefused = -2;
    // pwgfilter's status for a job it delivered without some pages or copies
    // because a temporary file did not fit; its last ERROR line has said which
    // and why. (Its other statuses come with no message, or with one without
    // the ERROR prefix that hosts show.)
    static constexpr int kPagesMissing = 15;

    // jobDir is pwgfilter's TMPDIR, rcPath the job's rc copy.
    FilterRun(PrinterSetup printer, std::string rcPath, std::string jobDir, JobIdentity identity,
              FilterOutput output, JobChildren& children, const JobMessages& messages);
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // pwgfilter on a new pipe for its pages, whose writing end stays in
    // this run's input, and the pump of its output; ends what was started
    // when it fails.
    int Start();
    int InputFd() const { return m_input.get(); }
    // Hands the writing end of pwgfilter's input to whoever writes the pages.
    UniqueFd TakeInput() { return std::move(m_input); }
    // Closes the input, waits for pwgfilter to end and for its output to be
    // pumped; returns its status (WaitChild), -1 when it never started, or
    // kOutputRefused.
    int End();

private:
    int StartProcess();

    PrinterSetup m_printer;
    std::string m_rcPath;
    std::string m_jobDir;
    JobIdentity m_identity;
    FilterOutput m_output;
    JobChildren& m_children;
    const JobMessages& m_messages;

    pid_t m_pid = -1;
    UniqueFd m_input;
    UniqueFd m_fromFilter;  // pwgfilter's output, when the pump takes it
    std::thread m_pump;
    std::atomic<bool> m_sinkFailed{false};
    ChildMessages m_lines;
};

// Reports pwgfilter's failure (status, not 0) unless pwgfilter has
// reported it itself as the job's reason (status 15: pages or copies
// missing, with the room they needed). Returns 1.
int FilterFailed(int status, const JobMessages& messages);

}  // namespace qdpipeline

#endif
