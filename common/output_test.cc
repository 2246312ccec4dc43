// The output buffer: order across flushes, and a failed write that stays failed.
#include "output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

TEST(OutputBuffer, KeepsOrderAcrossFlushes)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) > 0, true);
    static OutputBuffer out;
    out.fd = fds[1];
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        std::string piece = std::to_string(i) + ",";
        expected += piece;
        ASSERT_TRUE(output_append(out, piece.data(), piece.size()));
    }
    ASSERT_TRUE(output_flush(out));
    ::close(fds[1]);
    EXPECT_EQ(drain(fds[0]), expected);
    ::close(fds[0]);
}

TEST(OutputBuffer, FailureSticksAndIsReported)
{
    ignore_broken_pipe();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    static OutputBuffer out;
    out.fd = fds[1];
    out.length = 0;
    out.failed = false;
    EXPECT_TRUE(output_append(out, "abc", 3)); // still buffered
    EXPECT_FALSE(output_flush(out));
    EXPECT_FALSE(output_append(out, "d", 1));
    EXPECT_FALSE(output_flush(out));
    ::close(fds[1]);
}

void on_alarm(int) {}

TEST(WriteAll, ShortWritesGoOnFromWhereTheyStopped)
{
    // A writer blocked on a full pipe and interrupted by a signal whose
    // handler does not restart returns having written part of the data.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);

    sigset_t alarm, saved;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &saved); // the reader never takes it
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            if (got.size() % 64 == 0)
                ::usleep(50);
        }
    });
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);

    struct sigaction action, old_action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &old_action);
    struct itimerval every = {{0, 200}, {0, 200}}, off = {};
    setitimer(ITIMER_REAL, &every, nullptr);
    bool written = write_all(fds[1], data.data(), data.size());
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    EXPECT_TRUE(written);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the bytes read differ from the bytes written";
}

TEST(WriteAll, FullDiskFails)
{
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(write_all(fd, "x", 1));
    ::close(fd);
}

} // namespace
