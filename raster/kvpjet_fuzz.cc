// libFuzzer target: any bytes as a picture through the whole of kvpjet:
// header, rows, dither and, for wide pictures, scratch strips in a
// directory of our own. The first byte picks the dither size (1 to 4; 1 is
// refused), and whether the rows are shared with helper threads. The PCL
// stream goes to /dev/null, and a run that ends early comes back here
// instead of leaving the process.
#include "kvpjet.h"
#include "options.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static char scratch_directory[] = "/tmp/kvpjet_fuzz.XXXXXX";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_standard_output();
    if (!::mkdtemp(scratch_directory))
        __builtin_trap();
    end_run_hook = end_here;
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
    char *argv[] = {program, n, dither, t, scratch_directory, f, name, nullptr};

    option_index = 1;
    if (setjmp(run_ended) == 0)
        kvpjet_main(7, argv);
    kvpjet_reset();
    ::close(fd);
    return 0;
}
