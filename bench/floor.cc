// The floor the benchmarks measure the programs against: the least work
// that gives the same output to the same place.
//
//   floor job FILE STREAM [DIRECTORY SCRATCH ...]
//       reads FILE once; for each SCRATCH, writes that many bytes to a
//       scratch file in DIRECTORY, made as the programs make theirs, and
//       reads them back; writes STREAM bytes to standard output
//
// All in 64 KiB blocks, as the programs read and write.
#include "privatefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t block = 1 << 16;
char data[block];

bool write_all(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_bytes(int fd, long long count)
{
    while (count > 0) {
        size_t n = count < static_cast<long long>(block) ? static_cast<size_t>(count) : block;
        if (!write_all(fd, data, n))
            return false;
        count -= static_cast<long long>(n);
    }
    return true;
}

// Reads to the end; false on an error.
bool read_through(int fd)
{
    ssize_t got;
    while ((got = read(fd, data, block)) > 0) {
    }
    return got == 0;
}

int job_floor(const char *path, long long stream, const char *directory, int strips,
              char **scratch)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0 || !read_through(fd))
        return 1;
    constexpr int most = 64;
    int files[most];
    if (strips > most)
        return 1;
    int dir = strips > 0 ? hold_directory(directory) : -1;
    PrivateNames names;
    std::snprintf(names.prefix, sizeof names.prefix, "floor_%d_", static_cast<int>(getpid()));
    for (int i = 0; i < strips; ++i) {
        files[i] = open_scratch_file(dir, names);
        if (files[i] < 0 || !write_bytes(files[i], std::atoll(scratch[i])))
            return 1;
    }
    for (int i = 0; i < strips; ++i)
        if (lseek(files[i], 0, SEEK_SET) != 0 || !read_through(files[i]))
            return 1;
    return write_bytes(1, stream) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "job") == 0)
        return job_floor(argv[2], std::atoll(argv[3]), argc > 4 ? argv[4] : nullptr,
                         argc > 5 ? argc - 5 : 0, argv + 5);
    std::fputs("usage: floor job FILE STREAM [DIRECTORY SCRATCH ...]\n", stderr);
    return 2;
}
