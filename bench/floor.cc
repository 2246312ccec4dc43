// The floors the benchmarks measure the programs against: the least work
// that gives the same output to the same place.
//
//   floor hex FILE OFFSET   the bytes of FILE from OFFSET on, each as two
//                           hex digits through a plain 256-entry table, in
//                           lines of 128 digits, to standard output
//   floor bytes COUNT       COUNT zero bytes to standard output
//
// Both read and write in 64 KiB blocks, as the programs do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t block = 1 << 16;
unsigned char input[block];
char output[2 * block + block / 64 + 2];

bool write_all(const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(1, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int hex_floor(const char *path, long offset)
{
    static const char digits[] = "0123456789ABCDEF";
    char pair[256][2];
    for (int v = 0; v < 256; ++v) {
        pair[v][0] = digits[v >> 4];
        pair[v][1] = digits[v & 15];
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0 || lseek(fd, offset, SEEK_SET) != offset)
        return 1;
    int filled = 0;
    ssize_t got;
    while ((got = read(fd, input, block)) > 0) {
        char *p = output;
        for (ssize_t i = 0; i < got; ++i) {
            if (filled == 64) {
                *p++ = '\n';
                filled = 0;
            }
            std::memcpy(p, pair[input[i]], 2);
            p += 2;
            ++filled;
        }
        if (!write_all(output, static_cast<size_t>(p - output)))
            return 1;
    }
    return got < 0 || !write_all("\n", 1);
}

int bytes_floor(long long count)
{
    std::memset(output, 0, block);
    while (count > 0) {
        size_t n = count < static_cast<long long>(block) ? static_cast<size_t>(count) : block;
        if (!write_all(output, n))
            return 1;
        count -= static_cast<long long>(n);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "hex") == 0)
        return hex_floor(argv[2], std::atol(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "bytes") == 0)
        return bytes_floor(std::atoll(argv[2]));
    std::fputs("usage: floor hex FILE OFFSET | floor bytes COUNT\n", stderr);
    return 2;
}
