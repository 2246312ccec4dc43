// libFuzzer target: any text as a command line of the interpreter, run over
// a small drive tree laid anew for every input. Nothing outside the drives
// may change, whatever the line names.
#include "dos.h"
#include "doscmd.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static void write_file(const std::string &path, const char *text)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f || std::fputs(text, f) < 0 || std::fclose(f) != 0)
        __builtin_trap();
}

static void lay_out_drives()
{
    remove_tree(fuzz_top + "/a");
    remove_tree(fuzz_top + "/c");
    for (const char *d : {"/a", "/a/HELP", "/c", "/c/KELVANE"})
        ::mkdir((fuzz_top + d).c_str(), 0755);
    write_file(fuzz_top + "/a/ONE.TXT", "one\n");
    write_file(fuzz_top + "/a/TWO", "two\n");
    write_file(fuzz_top + "/a/HELP/KV.HLP", "help\n");
    write_file(fuzz_top + "/c/KELVANE/KEEP.DAT", "keep\n");
    if (::symlink((fuzz_top + "/outside").c_str(), (fuzz_top + "/c/OUT").c_str()) != 0)
        __builtin_trap();
}

// The outside directory holds exactly its one file, unchanged.
static bool outside_intact()
{
    DIR *d = ::opendir((fuzz_top + "/outside").c_str());
    if (!d)
        return false;
    int entries = 0;
    while (struct dirent *e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            entries++;
    ::closedir(d);
    std::FILE *f = std::fopen((fuzz_top + "/outside/SECRET").c_str(), "r");
    char text[16] = {};
    bool same = f && std::fgets(text, sizeof text, f) && std::string(text) == "secret\n";
    if (f)
        std::fclose(f);
    return entries == 1 && same;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_fuzz_top();
    ::mkdir((fuzz_top + "/outside").c_str(), 0755);
    write_file(fuzz_top + "/outside/SECRET", "secret\n");
    ::setenv("DOS_DRIVE_A", (fuzz_top + "/a").c_str(), 1);
    ::setenv("DOS_DRIVE_C", (fuzz_top + "/c").c_str(), 1);
    lay_out_drives();
    // The working directory stays: libFuzzer names its corpus relative to it.
    dos_start();
    dos_set_drive(2);
    if (dos_chdir("C:\\KELVANE") != 0)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 200)
        return 0;
    std::string line(reinterpret_cast<const char *>(data), size);
    lay_out_drives();
    int status = run_command_line(line);
    if ((status != doscmd_success && status != doscmd_failure) || !outside_intact())
        __builtin_trap();
    return 0;
}
