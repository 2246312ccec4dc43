// libFuzzer target: any bytes as a whole plot command file, run through
// kvdp's main loop. The first byte picks the trace level (0, 1 or 9). The
// HP-GL goes to /dev/null, the lock file to a directory of our own, and a
// run that ends early comes back here instead of leaving the process.
#include "kvdp.h"
#include "options.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static char lock_path[64];
// Outside the frame that setjmp returns to, so that what the run left in it
// is there to close after a jump.
static PlotRun run;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_standard_output();
    make_fuzz_top();
    std::snprintf(lock_path, sizeof lock_path, "%s/kvpllock", fuzz_top.c_str());
    end_run_hook = end_here;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const char *const levels[] = {"0", "1", "9"};
    const char *level = "0";
    if (size > 0) {
        level = levels[data[0] % 3];
        ++data;
        --size;
    }
    int fd = memory_file("plot", data, size);
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    char program[] = "kvdp", v[] = "-v", f[] = "-f";
    char trace[2] = {level[0], '\0'};
    char *argv[] = {program, v, trace, f, name, nullptr};

    run = PlotRun{};
    run.lock_file_name = lock_path;
    option_index = 1;
    if (setjmp(run_ended) == 0)
        run_kvdp(run, 5, argv);
    if (run.input_fd >= 0)
        ::close(run.input_fd);
    ::close(fd);
    return 0;
}
