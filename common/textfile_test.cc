// Text input: line ends, Ctrl-Z, and read errors at every point of a line.
#include "textfile.h"
#include "threads_test.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <termios.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// Pieces as read_text_line hands them out, until the end.
std::vector<std::string> pieces(int fd)
{
    static TextInput in;
    open_text_input(in, fd);
    std::vector<std::string> got;
    char line[128];
    while (std::size_t n = read_text_line(in, line, sizeof line))
        got.emplace_back(line, n);
    return got;
}

TEST(TextInput, ReadErrorEndsTheInput)
{
    // Reading a directory fails with EISDIR: that is the end, not a line.
    int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(pieces(fd).empty());
    ::close(fd);
}

TEST(TextInput, ReadErrorAfterPartOfALine)
{
    // A pty's master reads what the slave wrote, then fails with EIO once
    // the slave is closed: the line that the error cut off is dropped.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios raw;
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    const char text[] = "m 1 1\nm 2";
    ASSERT_EQ(::write(slave, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    ::close(slave);
    static TextInput in;
    open_text_input(in, master);
    char line[128];
    EXPECT_EQ(read_text_line(in, line, sizeof line), 6u);
    EXPECT_STREQ(line, "m 1 1\n");
    EXPECT_EQ(read_text_line(in, line, sizeof line), 0u);
    EXPECT_TRUE(in.error);
    EXPECT_EQ(in.error_number, EIO);
    ::close(master);
}

TEST(TextInput, LineEndSplitAcrossWrites)
{
    // CR and LF arriving in separate reads still make one line end. Each
    // part is written once the reader has taken all before it, so a CR
    // at the end of a part is the last byte of its read.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        const char *parts[] = {"m 1 1\r", "\nm 2 2\r", "x\n\032m 3 3\n"};
        for (const char *p : parts) {
            while (pipe_holds(fds[0]) > 0)
                sched_yield();
            (void)!::write(fds[1], p, std::strlen(p));
        }
        ::close(fds[1]);
    });
    std::vector<std::string> got = pieces(fds[0]);
    writer.join();
    std::vector<std::string> want = {"m 1 1\n", "m 2 2\rx\n"};
    EXPECT_EQ(got, want);
    ::close(fds[0]);
}

// Until the thread sleeps (blocked in its read) or has ended.
void wait_until_blocked(pid_t tid, const std::atomic<bool> &done)
{
    while (!done && thread_state(tid) != 'S')
        sched_yield();
}

TEST(TextInput, ALineAfterAnInterruptedReadIsReturned)
{
    // A handler without SA_RESTART makes the blocked read fail with EINTR;
    // that is no end of the input.
    struct sigaction action = {}, old_action;
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old_action), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);

    static TextInput in;
    open_text_input(in, fds[0]);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::string got;
    std::size_t count = 0;
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        char line[128];
        count = read_text_line(in, line, sizeof line);
        got = line;
        done = true;
    });
    while (tid == 0)
        sched_yield();
    wait_until_blocked(tid, done);
    interruptions = 0;
    ASSERT_EQ(::pthread_kill(reader.native_handle(), SIGUSR1), 0);
    while (interruptions == 0)
        sched_yield();
    wait_until_blocked(tid, done);
    const char text[] = "m 1 1\n";
    ASSERT_EQ(::write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    reader.join();
    ::close(fds[1]);
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &old_action, nullptr);

    EXPECT_EQ(count, 6u);
    EXPECT_EQ(got, "m 1 1\n");
    EXPECT_FALSE(in.error);
}

} // namespace
