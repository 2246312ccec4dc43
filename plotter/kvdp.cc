// kvdp: each command of the plot command file sent to the pen plotter as
// an HP-GL instruction group, from set-up to finishing.
#include "kvdp.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "help.h"
#include "options.h"
#include "output.h"

namespace {

// The instruction group being formatted: it goes out in one write once its
// command is done.
class HpglSink final : public PlotSink {
  public:
    // The run is held by reference, so it must outlive the sink.
    explicit HpglSink(PlotRun &run) : run_(run) {}

    // Goes out in a write of its own, before run_plot reads the first command line.
    void setup() override
    {
        length_ = 0;
        emit("\033.T7436;0;0;0;0;0:");
        emit("\033.I512;;17:");
        emit("\033.N0;19:");
        emit("DF;AP3;");
        flush();
    }
    void finish() override
    {
        emit("PU;SP;NR;");
        // Flushing comes before the unlink: a failed write ends the run inside flush, so the lock
        // file is deleted only after the last bytes are written.
        flush();
        ::unlink(run_.lock_file_name);
    }
    void select_pen(std::int16_t pen) override
    {
        // Not flushed here; it waits in the group and goes out with the drawing instruction that
        // needed the pen.
        emit("SP%d;", pen);
    }
    void window(std::int16_t sx, std::int16_t sy, Point p1, Point p2) override
    {
        emit("SC0,%d,0,%d;", sx, sy);
        emit("IP%d,%d,%d,%d;", p1.x, p1.y, p2.x, p2.y);
    }
    void scale(std::int16_t a, std::int16_t b) override
    {
        emit("SC-%d,%d,-%d,%d;", a, a, b, b);
        emit("IW-%d,-%d,%d,%d;", a, b, a, b);
    }
    void move(std::int16_t x, std::int16_t y) override
    {
        emit("PU;PA%d,%d;", x, y);
    }
    void draw(std::int16_t x, std::int16_t y) override
    {
        // The pen is left down, so successive draws join into one stroke until an instruction
        // raises it.
        emit("PD;PA%d,%d;", x, y);
    }
    void point(float x, float y) override
    {
        emit("PU;SM+;PA%f,%f;", double{x}, double{y});
    }
    void line(float x1, float y1, float x2, float y2) override
    {
        emit("PU;PA%f,%f;PD;PA%f,%f;PU;", double{x1}, double{y1}, double{x2}, double{y2});
    }
    void circle(float x, float y, float r) override
    {
        emit("PU;PA%f,%f;CI%f,0.5;", double{x}, double{y}, double{r});
    }
    void arc(float cx, float cy, float sx, float sy, float angle) override
    {
        emit("PU;PA%f,%f;PD;", double{sx}, double{sy});
        emit("AA%f,%f,%f,0.5;PU;", double{cx}, double{cy}, double{angle});
    }
    void line_done() override
    {
        flush();
    }
    // A line can fail with a pen selection already in the group: a draw-to selects its pen before
    // its numbers are read. With keep that selection is still sent, without it the group is
    // dropped.
    void stop(bool keep) override
    {
        if (keep)
            flush();
        length_ = 0;
    }

  private:
    __attribute__((format(printf, 2, 3))) void emit(const char *format, ...)
    {
        std::size_t room = sizeof group_ - length_;
        std::va_list args;
        va_start(args, format);
        int n = std::vsnprintf(group_ + length_, room, format, args);
        va_end(args);
        // vsnprintf returns the full length without the terminating null, so n equal to room
        // already means a cut text. A line's four floats take at most 47 characters each, about
        // 205 with the instruction letters, well within the 1024 bytes.
        if (n < 0 || static_cast<std::size_t>(n) >= room)
            refuse_line(run_, "instruction too long");
        length_ += static_cast<std::size_t>(n);
    }
    void flush()
    {
        // Comment lines and refused command letters leave the group empty, and then nothing is
        // written.
        if (length_ == 0)
            return;
        std::size_t n = length_;
        // Cleared before the write, so a group whose write fails is not sent again.
        length_ = 0;
        if (!write_all(1, group_, n)) {
            std::fprintf(stderr, "%s: error writing output: %s\n", run_.program_name,
                         std::strerror(errno));
            end_run(exit_abnormal);
        }
    }

    PlotRun &run_;
    char group_[1024] = {};
    std::size_t length_ = 0;
};

const char help_text[] =
    "usage: kvdp -f file [-v level]\n"
    "Turns a plot command file into HP-GL for a pen plotter, on standard output.\n"
    "\n"
    "  -f file    the plot command file\n"
    "  -v level   trace on standard error: 1 the window and scale commands,\n"
    "             9 also every line read\n"
    "\n"
    "Exit status: 0 a complete plot (the lock file /tmp/kvpllock is deleted),\n"
    "1 a command-line error, 3 a bad line or a failed write.\n";

} // namespace

int kvdp_main(int argc, char *argv[])
{
    PlotRun run;
    return run_kvdp(run, argc, argv);
}

int run_kvdp(PlotRun &run, int argc, char *argv[])
{
    run.program_name = start_program(argc, argv, "kvdp", help_text);

    int errors = 0;
    std::int16_t c;
    while ((c = next_option(argc, argv, "v:f:")) != -1) {
        switch (c) {
        case 'f':
        case 'v':
            // Opens the file at once for -f; a failure counts as an error, and the loop goes on to
            // report the remaining options too.
            errors += take_plot_option(run, c, option_argument);
            break;
        default:
            ++errors;
            break;
        }
    }
    if (errors > 0) {
        std::fprintf(stderr, "%s: arg err\n", run.program_name);
        return exit_command_line;
    }
    if (run.command_file_name == nullptr) {
        std::fprintf(stderr, "Usage: %s -f filename\n", run.program_name);
        return exit_command_line;
    }
    // run_plot stores this sink's address in run, so run.sink must not be used once this function
    // has returned.
    HpglSink hpgl(run);
    return run_plot(run, hpgl);
}
