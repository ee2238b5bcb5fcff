// WriteAll delivers every byte through writes that signals interrupt and
// that take only part of the block, and names the failure of one that
// cannot go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fd_write.h"
#include "qd_resources.h"

namespace {

void OnAlarm(int) {}

TEST(WriteAll, DeliversEveryByteThroughInterruptedAndPartialWrites) {
    int anPipe[2];
    ASSERT_EQ(pipe(anPipe), 0);
    UniqueFd readEnd(anPipe[0]), writeEnd(anPipe[1]);
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4093);

    // A slow reader in a child process, which checks what came: the writer
    // stays this process's only thread (a signal handler that returns
    // while another thread runs is what qemu-user mishandles).
    fflush(stdout);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        writeEnd.reset();
        std::string received;
        char abBuf[3000];
        ssize_t n;
        while ((n = read(readEnd.get(), abBuf, sizeof abBuf)) != 0) {
            if (n > 0) received.append(abBuf, static_cast<size_t>(n));
        }
        _exit(received == data ? 0 : 1);
    }
    readEnd.reset();

    // A timer signal without SA_RESTART keeps cutting into the writes that
    // wait for the reader.
    struct sigaction action, saved;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    const itimerval every = {{0, 500}, {0, 500}};
    const itimerval off = {{0, 0}, {0, 0}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const int nResult = WriteAll(writeEnd.get(), data.data(), data.size());
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    writeEnd.reset();
    int nWait = 0;
    ASSERT_EQ(waitpid(reader, &nWait, 0), reader);

    EXPECT_EQ(nResult, 0);
    EXPECT_TRUE(WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0) << "the reader got other bytes";
}

TEST(WriteAll, NamesTheFailureOfAWriteThatCannotGoOn) {
    // No room on the device.
    const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    EXPECT_EQ(WriteAll(full.get(), "abc", 3), ENOSPC);

    // A pipe whose reader is gone, with SIGPIPE ignored as the programs do.
    int anPipe[2];
    ASSERT_EQ(pipe(anPipe), 0);
    close(anPipe[0]);
    const UniqueFd writeEnd(anPipe[1]);
    void (*pfnSaved)(int) = signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(WriteAll(writeEnd.get(), "abc", 3), EPIPE);
    signal(SIGPIPE, pfnSaved);

    // A descriptor open only for reading.
    const UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(WriteAll(readOnly.get(), "abc", 3), EBADF);

    // Nothing to write succeeds at once.
    EXPECT_EQ(WriteAll(readOnly.get(), "", 0), 0);
}

}  // namespace
