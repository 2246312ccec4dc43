// libFuzzer target: any text typed as a directory, completed as the
// installer completes it (at most 35 characters, upper-cased) and resolved
// over the drive tree of the DOS path target: the completed path has its
// drive and root, fits its buffer, and never resolves outside its drive.
#include "fuzz_drives.h"
#include "installer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_fuzz_drives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "%.35s", text.c_str());
    for (char *p = path; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    if (!path[0])
        return 0;
    complete_path(path, 39, 'C');
    if (std::strlen(path) > 38 || path[1] != ':' || path[2] != '\\')
        __builtin_trap();
    cut_last_extension(path);
    check_resolved(path);
    return 0;
}
