// kvplottops [-f plotfile] [-p letter|a4] [-v level]: a plot command file
// as one PostScript page on standard output. The page's body waits in an
// unnamed scratch file, so that a plot refused half-way writes nothing.
#include "plotpage.h"

#include "help.h"
#include "options.h"
#include "output.h"
#include "privatefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

const char help_text[] =
    "usage: kvplottops [-f plotfile] [-p letter|a4] [-v level]\n"
    "Draws a plot command file, as kvdp would send it to the pen plotter, on one\n"
    "PostScript page on standard output; without -f the plot comes from standard\n"
    "input.\n"
    "\n"
    "  -f plotfile  the plot command file\n"
    "  -p paper     letter (the default) or a4\n"
    "  -v level     trace on standard error, as kvdp's: 1 the window and scale\n"
    "               commands, 9 also every line read\n"
    "\n"
    "Exit status: 0 a whole page, 1 a command-line error, 3 a bad line or a failed\n"
    "write (and then no page at all).\n";

// One run: the plot as it is read, and the page's body in its scratch file
// and the page whole on standard output.
struct PageRun {
    PlotRun plot;
    OutputBuffer body, page;
};

[[noreturn]] void write_failure(const PageRun &run, const char *what)
{
    std::fprintf(stderr, "%s: error writing %s: %s\n", run.plot.program_name, what,
                 std::strerror(errno));
    end_run(exit_abnormal);
}

int open_scratch(const PageRun &run)
{
    const char *dir;
    int fd = open_temporary_scratch("kvplottops", &dir);
    if (fd < 0) {
        std::fprintf(stderr, "%s: no scratch file in %s: %s\n", run.plot.program_name, dir,
                     std::strerror(errno));
        end_run(exit_abnormal);
    }
    return fd;
}

// The page: its head, the body from the scratch file, its tail.
void send_page(PageRun &run, int scratch, Paper paper)
{
    if (!output_flush(run.body))
        write_failure(run, "the scratch file");
    OutputBuffer &page = run.page;
    page.fd = STDOUT_FILENO;
    if (!write_page_head(page, paper, run.plot.command_file_name))
        write_failure(run, "output");
    if (::lseek(scratch, 0, SEEK_SET) != 0)
        write_failure(run, "the scratch file");
    CopyEnd end = output_copy(page, scratch);
    if (end == CopyEnd::read_failed) {
        std::fprintf(stderr, "%s: error reading the scratch file: %s\n", run.plot.program_name,
                     std::strerror(errno));
        end_run(exit_abnormal);
    }
    if (end == CopyEnd::write_failed)
        write_failure(run, "output");
    if (!write_page_tail(page))
        write_failure(run, "output");
}

} // namespace

int main(int argc, char *argv[])
{
    const char *program = start_program(argc, argv, "kvplottops", help_text);
    static PageRun run;
    PlotRun &plot = run.plot;
    plot.program_name = program;

    Paper paper = Paper::letter;
    int errors = 0;
    std::int16_t c;
    int word = option_index;
    while ((c = next_option(argc, argv, "v:f:p:")) != -1) {
        word = option_index;
        switch (c) {
        case 'f':
        case 'v':
            errors += take_plot_option(plot, c, option_argument);
            break;
        case 'p':
            if (strcasecmp(option_argument, "letter") == 0) {
                paper = Paper::letter;
            } else if (strcasecmp(option_argument, "a4") == 0) {
                paper = Paper::a4;
            } else {
                std::fprintf(stderr, "%s: paper %s: letter or a4\n", plot.program_name,
                             option_argument);
                ++errors;
            }
            break;
        default:
            ++errors;
            break;
        }
    }
    // The plot file goes with -f: a word after the options is a mistake
    // rather than a file to read.
    if (word < argc) {
        std::fprintf(stderr, "%s: unexpected word '%s' (the plot file goes with -f)\n",
                     plot.program_name, argv[word]);
        ++errors;
    }
    if (errors > 0) {
        std::fprintf(stderr, "%s: arg err\n", plot.program_name);
        return exit_command_line;
    }
    if (plot.command_file_name == nullptr)
        plot.input_fd = STDIN_FILENO;

    int scratch = open_scratch(run);
    run.body.fd = scratch;
    PageSink sink(run.body);
    int status = run_plot(plot, sink);
    send_page(run, scratch, paper);
    return status;
}
