// A job's messages: its own, and the lines its children (rcsetup,
// Ghostscript, pwgfilter) write to their standard error, handed to the
// host's MessageSink one at a time from whichever thread says them.
#ifndef QD_JOB_MESSAGES_H
#define QD_JOB_MESSAGES_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"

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

// How much one read of a job's stream takes: a child's messages or output,
// a document being stored.
constexpr size_t kCopyBufferBytes = 64u << 10;

// The host's sink, called by one thread at a time.
class JobMessages {
public:
    JobMessages(MessageSink sink, ChildLines childLines)
        : m_sink(std::move(sink)), m_childLines(childLines) {}

    void Say(Severity severity, const std::string& text) const;
    // One line a child wrote to its standard error; bPrefixed: the line
    // may carry pwgfilter's severity prefixes.
    void ChildSaid(const std::string& line, bool bPrefixed) const;
    ChildLines Lines() const { return m_childLines; }

private:
    MessageSink m_sink;
    ChildLines m_childLines;
    mutable std::mutex m_sayLock;  // the sink is called by one thread at a time
};

// Cuts a child's message stream into lines, however it is cut into
// reads; a line longer than kMaxMessageLine is handed on in pieces.
class LineSplitter {
public:
    static constexpr size_t kMaxMessageLine = 4096;

    explicit LineSplitter(std::function<void(const std::string&)> onLine)
        : m_onLine(std::move(onLine)) {}

    void Feed(const char* pData, size_t size);
    // The end of the stream: a last line without its line end.
    void Finish();

private:
    void Emit();

    std::function<void(const std::string&)> m_onLine;
    std::string m_line;
};

// A child's standard error, read on a thread of its own and handed on line
// by line, so the host sees every message with its job. With
// ChildLines::kInherited, or without a pipe, the child writes to this
// process's standard error and no thread is started.
class ChildMessages {
public:
    ChildMessages(const JobMessages& messages, bool bPrefixed)
        : m_messages(messages), m_bPrefixed(bPrefixed) {}
    ~ChildMessages() { Finish(); }
    ChildMessages(const ChildMessages&) = delete;
    ChildMessages& operator=(const ChildMessages&) = delete;

    // The descriptor to give the child as its standard error.
    int ChildFd();
    // After the child was started (or failed to start).
    void Start();
    // Waits for the child's last line: returns once every writer has
    // closed the pipe (the child has ended).
    void Finish();

private:
    const JobMessages& m_messages;
    bool m_bPrefixed;
    Pipe m_pipe;
    std::thread m_reader;
};

}  // namespace qdpipeline

#endif
