#include "textfile.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <string>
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
    // CR and LF arriving in separate reads still make one line end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const char *parts[] = {"m 1 1\r", "\nm 2 2\r", "x\n\032m 3 3\n"};
        for (const char *p : parts) {
            (void)!::write(fds[1], p, std::strlen(p));
            ::usleep(20000);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<std::string> want = {"m 1 1\n", "m 2 2\rx\n"};
    EXPECT_EQ(pieces(fds[0]), want);
    ::close(fds[0]);
}

} // namespace
