// The output buffer: order across flushes, and a failed write that stays failed.
#include "output.h"
#include "threads_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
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
    // No one reads until the writing is done, so the pipe must hold it all: the pieces come to
    // 108890 bytes, more than one 65536-byte buffer but well under 1 MiB.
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
    // The write end is closed by now; otherwise drain would wait for more and never see the end.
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
    // Three bytes only reach the buffer, so the closed pipe goes unnoticed until the flush.
    EXPECT_TRUE(output_append(out, "abc", 3)); // still buffered
    EXPECT_FALSE(output_flush(out));
    EXPECT_FALSE(output_append(out, "d", 1));
    EXPECT_FALSE(output_flush(out));
    ::close(fds[1]);
}

TEST(WriteAll, ShortWritesGoOnFromWhereTheyStopped)
{
    // A writer blocked on a full pipe and interrupted by a signal whose
    // handler does not restart returns having written part of the data:
    // the pipe is filled, the writer is caught asleep in its write, and
    // only then signalled, so the first write is always a short one.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int room = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);

    struct sigaction action = {}, old_action;
    action.sa_handler = count_interruption; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old_action), 0);
    interruptions = 0;

    const pid_t writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    const pthread_t writer = pthread_self();
    int held_at_signal = -1;
    std::string got;
    std::thread reader([&] {
        while (pipe_holds(fds[0]) < room || thread_state(writer_tid) != 'S')
            sched_yield();
        held_at_signal = pipe_holds(fds[0]);
        pthread_kill(writer, SIGUSR1);
        while (interruptions == 0)
            sched_yield();
        char buf[1000];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
    });
    bool written = write_all(fds[1], data.data(), data.size());
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &old_action, nullptr);

    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(held_at_signal, room) << "the first write had not filled the pipe";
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
