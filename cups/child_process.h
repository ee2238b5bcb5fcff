// Child processes of the wrapper: descriptors it owns, programs it starts
// with chosen standard streams and environment, and their end.
#ifndef QD_CHILD_PROCESS_H
#define QD_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    void Reset();
    // Closes now and reports the result (a close can report a failed write).
    int Close();

private:
    int m_fd = -1;
};

// A pipe whose ends are closed when a program is started, so a child keeps
// only the ends it is given.
struct Pipe {
    Fd readEnd;
    Fd writeEnd;
};
int MakePipe(Pipe* pPipe);

struct ChildLaunch {
    std::vector<std::string> argv;      // argv[0] is the program; a name without
                                        // a slash is looked up in PATH
    std::vector<std::string> setEnv;    // "NAME=VALUE", replacing inherited ones
    std::vector<std::string> unsetEnv;  // names removed from the environment
    int stdinFd = -1;                   // -1: /dev/null
    int stdoutFd = 1;
};

// Starts the program; returns its process id, or -1 when it cannot be
// started (a program that fork succeeds for but exec fails for exits 127).
pid_t StartChild(const ChildLaunch& launch);

// Waits for the child; returns its exit status, or 128 + the signal that
// ended it.
int WaitChild(pid_t pid);

// Runs the program to its end; returns what WaitChild returns, or -1.
int RunChild(const ChildLaunch& launch);

#endif
