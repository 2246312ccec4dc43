// Writing device streams: every write is checked, and a broken pipe is an
// error status rather than a silent death by signal.
#pragma once

#include <cstddef>

// Makes a write to a closed pipe fail with EPIPE instead of killing us.
void ignore_broken_pipe();

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG
// instead of killing us, so that the program reports it as a failed write.
void ignore_file_size_limit();

// Writes all of the bytes, retrying short writes; false on failure.
bool write_all(int fd, const void *data, std::size_t size);

// A block buffer in front of a file descriptor, for streams where one
// system call per line would dominate. A failed write sticks.
struct OutputBuffer {
    static constexpr std::size_t capacity = 1 << 16;
    int fd = 1;
    std::size_t length = 0;
    bool failed = false;
    char data[capacity];
};

bool output_flush(OutputBuffer &out);
bool output_append(OutputBuffer &out, const void *bytes, std::size_t size);
// A text or one printf-formatted line of at most 511 bytes, appended; a
// longer one is cut there.
bool output_text(OutputBuffer &out, const char *text);
__attribute__((format(printf, 2, 3))) bool output_format(OutputBuffer &out, const char *format,
                                                         ...);

enum class CopyEnd { whole, read_failed, write_failed };
// Everything left to read from fd, appended to `out` (flushed as it
// fills), as a spooled file is sent on; errno says why it stopped short.
CopyEnd output_copy(OutputBuffer &out, int fd);
