// libFuzzer target: any bytes as a plot command file drawn on the page
// through kvplottops' sink: whatever values the reading lets through, the
// plotter's state and the PostScript stay finite and bounded. The first
// byte picks the trace level (0, 1 or 9); the page goes to /dev/null, and
// a run that ends early comes back here.
#include "plotpage.h"
#include "fuzzing.h"

#include <cstdint>
#include <unistd.h>

static OutputBuffer page;
static PlotRun run;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_standard_output();
    end_run_hook = end_here;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::int16_t levels[] = {0, 1, 9};
    std::int16_t level = 0;
    if (size > 0) {
        level = levels[data[0] % 3];
        ++data;
        --size;
    }
    run = PlotRun{};
    run.trace_level = level;
    run.input_fd = memory_file("plot", data, size);
    page.fd = 1;
    page.length = 0;
    page.failed = false;
    PageSink sink(page);
    if (setjmp(run_ended) == 0) {
        run_plot(run, sink);
        output_flush(page);
    }
    ::close(run.input_fd);
    return 0;
}
