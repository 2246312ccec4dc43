// What the fuzz targets share: the input as a file of its own, standard
// output sent nowhere, and a run that ends early coming back to the harness
// instead of leaving the process.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// A file in memory holding the bytes, positioned at its start.
inline int memory_file(const char *name, const std::uint8_t *data, std::size_t size)
{
    int fd = ::memfd_create(name, 0);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        __builtin_trap();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

inline void quiet_standard_output()
{
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0)
        __builtin_trap();
    ::close(null);
}

// Set by setjmp around a program's main; a program's end comes back there.
inline std::jmp_buf run_ended;

inline void end_here(int)
{
    std::longjmp(run_ended, 1);
}
