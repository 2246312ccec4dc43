// libFuzzer target: any text as a DOS path, completed as the installer
// completes a typed directory and resolved, changed to and tested over a
// drive that holds links leading in and out of it. No result may leave
// its drive.
#include "dos.h"
#include "dospath.h"
#include "installer.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static std::string top;

static void make_directory(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        __builtin_trap();
}

static std::string real(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The deepest part of a host path that exists, as a real path.
static std::string existing_part(std::string path)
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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char directory[] = "/tmp/dospath_fuzz.XXXXXX";
    if (!::mkdtemp(directory))
        __builtin_trap();
    top = directory;
    for (const char *d : {"/c", "/c/KELVANE", "/c/KELVANE/HELP", "/c/Mixed", "/d", "/outside"})
        make_directory(top + d);
    if (::symlink((top + "/outside").c_str(), (top + "/c/OUT").c_str()) != 0 ||
        ::symlink("../..", (top + "/c/KELVANE/UP").c_str()) != 0 ||
        ::symlink("HELP", (top + "/c/KELVANE/IN").c_str()) != 0 ||
        ::symlink("/etc", (top + "/d/ETC").c_str()) != 0 ||
        ::symlink((top + "/c").c_str(), (top + "/floppy").c_str()) != 0)
        __builtin_trap();
    ::setenv("DOS_DRIVE_C", (top + "/c").c_str(), 1);
    ::setenv("DOS_DRIVE_D", (top + "/d").c_str(), 1);
    ::setenv("DOS_DRIVE_A", (top + "/floppy").c_str(), 1);
    // The working directory stays: libFuzzer names its corpus relative to it.
    dos_start();
    dos_set_drive(2);
    if (dos_chdir("C:\\KELVANE") != 0)
        __builtin_trap();
    return 0;
}

static void check_resolved(const std::string &path)
{
    HostPath resolved;
    if (!dos_resolve(path, resolved))
        return;
    std::string root = real(dos_drive_root(resolved.drive));
    std::string reached = existing_part(resolved.host);
    if (root.empty() || !path_inside(root, reached))
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    check_resolved(text);

    // As the installer completes a typed directory: at most 35 characters.
    char path[64];
    std::snprintf(path, sizeof path, "%.35s", text.c_str());
    for (char *p = path; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    if (path[0]) {
        complete_path(path, 39, 'C');
        if (std::strlen(path) > 38 || path[1] != ':' || path[2] != '\\')
            __builtin_trap();
        cut_last_extension(path);
        check_resolved(path);
    }

    if (dos_chdir(text.c_str()) == 0) {
        int drive = dos_get_drive();
        check_resolved(dos_current_dir(drive));
        for (int d = 0; d < 26; ++d)
            if (!dos_drive_root(d).empty())
                check_resolved(std::string(1, static_cast<char>('A' + d)) + ":" + dos_current_dir(d));
    }
    dos_file_exists(text.c_str());
    // Back where every input starts.
    dos_chdir("C:\\KELVANE");
    dos_chdir("D:\\");
    dos_chdir("A:\\");
    dos_set_drive(2);
    return 0;
}
