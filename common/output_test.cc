#include "output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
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

TEST(WriteAll, FullDiskFails)
{
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(write_all(fd, "x", 1));
    ::close(fd);
}

} // namespace
