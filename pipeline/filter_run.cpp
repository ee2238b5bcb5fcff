// pwgfilter for one pass of a job, and the pump of its output.

#include "filter_run.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "child_process.h"
#include "job_dir.h"
#include "pjl_text.h"
#include "qdfiletool.h"

namespace qdpipeline {

namespace {

constexpr size_t kMaxPasswordDigits = 16;
// Pipes between the children hold this much, so a page moves in few
// wake-ups (the unprivileged limit of pipe-max-size by default).
constexpr int kPipeBytes = 1 << 20;

void WidenPipe(const Pipe& pipe) {
    // A smaller pipe still works, only with more wake-ups.
    (void)fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, kPipeBytes);
}

}  // namespace

bool IsJobPassword(const std::string& text) {
    if (text.empty() || text.size() > kMaxPasswordDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

FilterRun::FilterRun(PrinterSetup printer, std::string rcPath, std::string jobDir,
                     JobIdentity identity, FilterOutput output, JobChildren& children,
                     const JobMessages& messages)
    : m_printer(std::move(printer)),
      m_rcPath(std::move(rcPath)),
      m_jobDir(std::move(jobDir)),
      m_identity(std::move(identity)),
      m_output(std::move(output)),
      m_children(children),
      m_messages(messages),
      m_lines(messages, true) {}

int FilterRun::Start() {
    if (StartProcess() == 0) return 0;
    End();
    return 1;
}

int FilterRun::StartProcess() {
    Pipe input;
    if (MakePipe(&input) != 0) {
        m_messages.Say(Severity::kError, "Filter: cannot create a pipe for the pages");
        return 1;
    }
    WidenPipe(input);
    Pipe outputPipe;
    if (m_output.fd < 0) {
        if (!m_output.sink || MakePipe(&outputPipe) != 0) {
            m_messages.Say(Severity::kError, "Filter: cannot create a pipe for the printer's data");
            return 1;
        }
        WidenPipe(outputPipe);
    }

    ChildLaunch filter;
    filter.argv = {m_printer.PwgfilterPath(), "-pi", m_printer.FilePath(kPrinterPaperInfo), "-rc",
                   m_rcPath};
    filter.stdinFd = input.readEnd.get();
    filter.stdoutFd = m_output.fd >= 0 ? m_output.fd : outputPipe.writeEnd.get();
    // Cleaned by pwgfilter's own rule, so the values passed are those printed.
    filter.setEnv = {"OWNER=" + SanitizePjlValue(m_identity.owner.c_str(), true),
                     "TITLE=" + SanitizePjlValue(m_identity.title.c_str(), true),
                     "TMPDIR=" + m_jobDir};
    if (m_identity.hasPassword)
        filter.setEnv.push_back("PASSWORD=" + m_identity.password);
    else
        filter.unsetEnv.push_back("PASSWORD");

    filter.stderrFd = m_lines.ChildFd();
    m_pid = m_children.Launch(filter, JobChildren::kFilter);
    m_lines.Start();
    outputPipe.writeEnd.reset();
    m_input = std::move(input.writeEnd);
    if (m_pid < 0) {
        m_messages.Say(Severity::kError, "Filter: cannot start " + m_printer.PwgfilterPath());
        return 1;
    }
    if (m_output.fd < 0) {
        m_fromFilter = std::move(outputPipe.readEnd);
        m_pump = std::thread([this]() {
            std::vector<uint8_t> buffer(kCopyBufferBytes);
            for (;;) {
                const ssize_t n = read(m_fromFilter.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                if (m_sinkFailed.load()) continue;
                if (!m_output.sink(buffer.data(), static_cast<size_t>(n))) {
                    // The device failed: nothing more can be delivered, so
                    // the children are told to stop, and what they still
                    // write is read and dropped, so none blocks on a full
                    // pipe.
                    m_sinkFailed.store(true);
                    m_children.Stop();
                }
            }
        });
    }
    return 0;
}

int FilterRun::End() {
    m_input.reset();
    int status = -1;
    if (m_pid > 0) {
        status = m_children.Reap(m_pid, JobChildren::kFilter);
        // A pwgfilter ended by a signal leaves its page spool files.
        if (status > 128) RemovePageSpoolFiles(m_pid);
        m_pid = -1;
    }
    if (m_pump.joinable()) m_pump.join();
    m_lines.Finish();
    m_fromFilter.reset();
    // The sink has said why it refused the data.
    return m_sinkFailed.load() ? kOutputRefused : status;
}

int FilterFailed(int status, const JobMessages& messages) {
    // The job's reason is pwgfilter's own line (which directory ran out of
    // room, ...): a line of ours after it would take its place as the
    // message the host shows.
    if (status == FilterRun::kPagesMissing) {
        messages.Say(Severity::kDebug,
                     "pwgfilter ended with status 15: pages or copies are missing");
    } else if (status > 128) {
        const char* pszSignal = strsignal(status - 128);
        messages.Say(Severity::kError, "Filter: pwgfilter was ended by signal " +
                                           std::to_string(status - 128) + " (" +
                                           (pszSignal ? pszSignal : "unknown") + ")");
    } else {
        messages.Say(Severity::kError,
                     "Filter: pwgfilter failed with status " + std::to_string(status));
    }
    return 1;
}

}  // namespace qdpipeline
