// What the DOS fuzz targets share: the drive tree of the DOS path targets (drives C, D
// and a floppy A linked to C, with links leading in and out of them); and
// the check that a resolved path stays inside its drive.
#pragma once

#include "dos.h"
#include "dospath.h"
#include "fuzzing.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline void make_directory(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        __builtin_trap();
}

inline std::string real(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The deepest part of a host path that exists, as a real path.
inline std::string existing_part(std::string path)
{
    for (;;) {
        std::string r = real(path);
        if (!r.empty())
            return r;
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return "/";
        path.resize(slash);
    }
}

// Lays the tree out and starts the DOS layer in C:\KELVANE.
inline void make_fuzz_drives()
{
    make_fuzz_top();
    for (const char *d : {"/c", "/c/KELVANE", "/c/KELVANE/HELP", "/c/Mixed", "/d", "/outside"})
        make_directory(fuzz_top + d);
    if (::symlink((fuzz_top + "/outside").c_str(), (fuzz_top + "/c/OUT").c_str()) != 0 ||
        ::symlink("../..", (fuzz_top + "/c/KELVANE/UP").c_str()) != 0 ||
        ::symlink("HELP", (fuzz_top + "/c/KELVANE/IN").c_str()) != 0 ||
        ::symlink("/etc", (fuzz_top + "/d/ETC").c_str()) != 0 ||
        ::symlink((fuzz_top + "/c").c_str(), (fuzz_top + "/floppy").c_str()) != 0)
        __builtin_trap();
    ::setenv("DOS_DRIVE_C", (fuzz_top + "/c").c_str(), 1);
    ::setenv("DOS_DRIVE_D", (fuzz_top + "/d").c_str(), 1);
    ::setenv("DOS_DRIVE_A", (fuzz_top + "/floppy").c_str(), 1);
    // The working directory stays: libFuzzer names its corpus relative to it.
    dos_start();
    dos_set_drive(2);
    if (dos_chdir("C:\\KELVANE") != 0)
        __builtin_trap();
}

inline void check_resolved(const std::string &path)
{
    HostPath resolved;
    if (!dos_resolve(path, resolved))
        return;
    std::string root = real(dos_drive_root(resolved.drive));
    std::string reached = existing_part(resolved.host);
    if (root.empty() || !path_inside(root, reached))
        __builtin_trap();
}

