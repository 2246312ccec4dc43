// Checked writes: whole writes retried, a block buffer whose failure
// sticks, and the signals that would end a writer instead of failing it.
#include "output.h"

#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <unistd.h>

void ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void ignore_file_size_limit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool write_all(int fd, const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // EINTR means that nothing was written by this call, so the same bytes are tried
            // again; a signal after a partial write gives a short count instead.
            if (errno == EINTR)
                continue;
            return false;
        }
        // Taken as a failure, since trying again could loop forever.
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool output_flush(OutputBuffer &out)
{
    if (out.failed)
        return false;
    if (out.length > 0 && !write_all(out.fd, out.data, out.length))
        out.failed = true;
    // Emptied after a failed write too: part of the block may have gone out, and sending it again
    // would repeat bytes.
    out.length = 0;
    return !out.failed;
}

bool output_append(OutputBuffer &out, const void *bytes, std::size_t size)
{
    const char *p = static_cast<const char *>(bytes);
    while (size > 0) {
        // A full buffer is flushed only when more bytes come, so the caller must flush at the end.
        // With 65530 bytes held, appending 10 copies 6, flushes, and puts the other 4 at the
        // start.
        if (out.length == OutputBuffer::capacity && !output_flush(out))
            return false;
        std::size_t room = OutputBuffer::capacity - out.length;
        std::size_t n = size < room ? size : room;
        std::memcpy(out.data + out.length, p, n);
        out.length += n;
        p += n;
        size -= n;
    }
    return !out.failed;
}

bool output_text(OutputBuffer &out, const char *text)
{
    return output_append(out, text, std::strlen(text));
}

bool output_format(OutputBuffer &out, const char *format, ...)
{
    char text[512];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0)
        return n == 0;
    // vsnprintf returns the length the whole text needed, not what it stored: for 600 it stored
    // 511 and a NUL, so 511 are appended.
    return output_append(out, text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

CopyEnd output_copy(OutputBuffer &out, int fd)
{
    for (;;) {
        if (out.length == OutputBuffer::capacity && !output_flush(out))
            return CopyEnd::write_failed;
        // Reads straight into the free part of the buffer. The flush above leaves room for at
        // least one byte, so a count of 0 can only mean the end of the input.
        ssize_t n = read_some(fd, out.data + out.length, OutputBuffer::capacity - out.length);
        if (n < 0)
            return CopyEnd::read_failed;
        // The last bytes may still be in the buffer when this returns whole; the caller's flush
        // sends them.
        if (n == 0)
            return out.failed ? CopyEnd::write_failed : CopyEnd::whole;
        out.length += static_cast<std::size_t>(n);
    }
}
