// libFuzzer target: any text as a DOS path, resolved, changed to and
// tested over a drive that holds links leading in and out of it. No result
// may leave its drive.
#include "fuzz_drives.h"

#include <cstdint>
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
    check_resolved(text);

    if (dos_chdir(text.c_str()) == 0) {
        int drive = dos_get_drive();
        check_resolved(dos_current_dir(drive));
        for (int d = 0; d < dos_drive_count; ++d)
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
