// Reads and positional transfers, each made again when a signal cuts it
// short.
#include "input.h"

#include <cerrno>
#include <unistd.h>

ssize_t read_some(int fd, void *to, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The whole of a pread or pwrite, or false.
template <typename Bytes, typename Transfer>
static bool transfer_whole(Transfer transfer, int fd, Bytes *bytes, std::size_t size, off_t at)
{
    while (size > 0) {
        ssize_t n = transfer(fd, bytes, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = 0;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

bool read_whole_at(int fd, void *to, std::size_t size, off_t at)
{
    return transfer_whole(::pread, fd, static_cast<unsigned char *>(to), size, at);
}

bool write_whole_at(int fd, const void *from, std::size_t size, off_t at)
{
    return transfer_whole(::pwrite, fd, static_cast<const unsigned char *>(from), size, at);
}
