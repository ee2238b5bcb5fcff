// A job's messages and its children's lines, to the host's sink.

#include "job_messages.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace qdpipeline {

// The sink runs with m_sayLock held, so it must not call Say on the same object, and a slow sink
// holds up other threads that have a message.
void JobMessages::Say(Severity severity, const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_sayLock);
    if (m_sink) m_sink(severity, text);
}

void JobMessages::ChildSaid(const std::string& line, bool bPrefixed) const {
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

void LineSplitter::Feed(const char* pData, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (pData[i] == '\n') {
            Emit();
            continue;
        }
        m_line.push_back(pData[i]);
        // 5000 bytes before a line end come out as a piece of 4096 and, at the line end or Finish,
        // one of 904.
        if (m_line.size() >= kMaxMessageLine) Emit();
    }
}

void LineSplitter::Finish() {
    if (!m_line.empty()) Emit();
}

void LineSplitter::Emit() {
    m_onLine(m_line);
    m_line.clear();
}

int ChildMessages::ChildFd() {
    if (m_messages.Lines() == ChildLines::kInherited) return 2;
    // The pipe is made on the first call and kept, so a repeated call before Start returns the
    // same descriptor.
    if (!m_pipe.writeEnd && MakePipe(&m_pipe) != 0) return 2;
    return m_pipe.writeEnd.get();
}

void ChildMessages::Start() {
    if (!m_pipe.readEnd) return;
    // The child has its own copy of the write end. If this one stayed open, read would never
    // report the end of the stream and Finish would wait for ever.
    m_pipe.writeEnd.reset();
    m_reader = std::thread([this]() {
        LineSplitter lines(
            [this](const std::string& line) { m_messages.ChildSaid(line, m_bPrefixed); });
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

void ChildMessages::Finish() {
    // The reader uses the read end until it returns, so it is joined before the pipe is closed. A
    // second call, as from the destructor, finds nothing left to join.
    if (m_reader.joinable()) m_reader.join();
    m_pipe.readEnd.reset();
    m_pipe.writeEnd.reset();
}

}  // namespace qdpipeline
