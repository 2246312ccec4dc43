// libFuzzer target: any bytes as a picture through the whole of kvpjet:
// header, rows, dither and, for wide pictures, scratch strips in a
// directory of our own. The first byte picks the dither size (1 to 4; 1 is
// refused), and whether the rows are shared with helper threads. The PCL
// stream goes to /dev/null, and a run that ends early comes back here
// instead of leaving the process: thrown, so that what the run holds (its
// files, its threads) is let go of on the way. The directory is the process's
// own (make_fuzz_top).
#include "endrun.h"
#include "kvpjet.h"
#include "options.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_standard_output();
    make_fuzz_top();
    end_run_hook = throw_run_end;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    char dither[2] = {'3', '\0'};
    if (size > 0) {
        dither[0] = static_cast<char>('1' + data[0] % 4);
        ::setenv("KV_THREADS", data[0] & 4 ? "3" : "1", 1);
        ++data;
        --size;
    }
    int fd = memory_file("picture", data, size);
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    char program[] = "kvpjet", n[] = "-n", t[] = "-t", f[] = "-f";
    char *argv[] = {program, n, dither, t, fuzz_top.data(), f, name, nullptr};

    option_index = 1;
    try {
        kvpjet_main(7, argv);
    } catch (const RunEnded &) {
    }
    ::close(fd);
    return 0;
}
