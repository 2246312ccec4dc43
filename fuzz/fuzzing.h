// What the fuzz targets share: the input as a file of its own, standard
// output sent nowhere, a folder of the process's own, and a run that ends
// early coming back to the harness instead of leaving the process.
#pragma once

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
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

// Removes a tree without following a link in it; nothing when it is gone.
inline void remove_tree(const std::string &path)
{
    ::nftw(
        path.c_str(), [](const char *name, const struct stat *, int, struct FTW *) {
            std::remove(name);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

inline std::string fuzz_top;

// <target>.XXXXXX in TMPDIR (default /tmp) in fuzz_top, made once per
// process and removed at its exit, which is how libFuzzer ends a run; a
// crash leaves it to be looked at.
inline void make_fuzz_top()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" +
                          program_invocation_short_name + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        __builtin_trap();
    fuzz_top = pattern;
    std::atexit([] { remove_tree(fuzz_top); });
}

// Thrown by throw_run_end, for a program whose run lets go of what it
// holds (files, threads, memory) as it unwinds.
struct RunEnded {};

[[noreturn]] inline void throw_run_end(int)
{
    throw RunEnded{};
}

// Set by setjmp around a program's main; a program's end comes back there.
inline std::jmp_buf run_ended;

inline void end_here(int)
{
    std::longjmp(run_ended, 1);
}
