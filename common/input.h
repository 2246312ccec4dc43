// Reading descriptors the one way every reader does: a read or write that
// a signal cuts short (EINTR) is made again, not taken for an error.
#pragma once

#include <cstddef>
#include <sys/types.h>

// One read of up to `size` bytes into `to`: the count, 0 at the end of the
// input, -1 on an error (errno says which).
ssize_t read_some(int fd, void *to, std::size_t size);

// Exactly `size` bytes at offset `at` (pread, pwrite), short transfers
// continued: false on an error, or when the file ends first (errno 0).
bool read_whole_at(int fd, void *to, std::size_t size, off_t at);
bool write_whole_at(int fd, const void *from, std::size_t size, off_t at);
