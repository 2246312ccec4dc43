// The plot command file: its lines read and parsed, the window and scale
// fitted in plotter units, and each command handed to a sink that draws it.
// kvdp's sink writes HP-GL; kvplottops' sink draws a PostScript page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "endrun.h"
#include "textfile.h"

enum ExitStatus { exit_ok = 0, exit_command_line = 1, exit_abnormal = 3 };

struct Point {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

constexpr const char *plot_lock_file = "/tmp/kvpllock";

constexpr std::int16_t drawing_pen = 4;
constexpr double coordinate_factor = 100.0;
constexpr double circle_offset = 0.005;
// The scaling points as set-up leaves them: the plotter's whole paper.
constexpr Point paper_p1 = {-9976, -6956};
constexpr Point paper_p2 = {9976, 6956};

// Each command's values as the plotter is sent them; the HP-GL each call
// stands for is named beside it. A command that selects the pen calls
// select_pen first, and only when the pen changes.
class PlotSink {
  public:
    // Not pure: a pure virtual call would bring in the C++ runtime's
    // thread-local state, and the programs need no more than the C library.
    virtual void setup() {}                                        // ESC.T ESC.I ESC.N DF;AP3;
    virtual void finish() {}                                       // PU;SP;NR;
    virtual void select_pen(std::int16_t /*pen*/) {}                   // SPn;
    virtual void window(std::int16_t /*sx*/, std::int16_t /*sy*/, Point /*p1*/, Point /*p2*/) {} // SC0,sx,0,sy;IP
    virtual void scale(std::int16_t /*a*/, std::int16_t /*b*/) {}          // SC-a,a,-b,b;IW-a,-b,a,b;
    virtual void move(std::int16_t /*x*/, std::int16_t /*y*/) {}           // PU;PAx,y;
    virtual void draw(std::int16_t /*x*/, std::int16_t /*y*/) {}           // PD;PAx,y;
    virtual void point(float /*x*/, float /*y*/) {}                        // PU;SM+;PAx,y;
    virtual void line(float /*x1*/, float /*y1*/, float /*x2*/, float /*y2*/) {}   // PU;PA;PD;PA;PU;
    virtual void circle(float /*x*/, float /*y*/, float /*r*/) {}              // PU;PAx,y;CIr,0.5;
    virtual void arc(float /*cx*/, float /*cy*/, float /*sx*/, float /*sy*/, float /*angle*/) {} // PU;PA;PD;AA;PU;
    // The line's command is done.
    virtual void line_done() {}
    // The run ends early: keep says whether what the line did so far stays.
    virtual void stop(bool /*keep*/) {}

  protected:
    ~PlotSink() = default;
};

// One run of a plot: what the options set, the command file as it is read,
// the plotter's state that the lines leave, and the sink the commands go
// to. A harness that ends a run early closes input_fd itself.
struct PlotRun {
    const char *program_name = "kvdp";
    const char *command_file_name = nullptr;
    const char *lock_file_name = plot_lock_file;
    int input_fd = -1;
    bool output_set = false;
    std::int16_t trace_level = 0;
    // Lines read before the current one; wide so that long files keep
    // honest line numbers in messages.
    long line_number = 0;
    Point p1, p2;
    std::int16_t current_pen = 0;
    char command_word[12] = {};
    PlotSink *sink = nullptr;
    TextInput input;
};

// Ends the run for a value the plot cannot hold: nothing of the line goes
// out, "<program>: <what> in line <n>", status 3.
[[noreturn]] void refuse_line(PlotRun &run, const char *what);

// Takes -f (opening the command file at once; "<program>:can't open <name>"
// when it cannot be, or is a directory) or -v (the trace level, read as
// atoi reads it). Returns the count of errors, 0 or 1.
int take_plot_option(PlotRun &run, std::int16_t letter, const char *argument);

// Set-up, every line of run.input_fd through the sink, finishing.
// Returns exit_ok; any other end leaves through end_run.
int run_plot(PlotRun &run, PlotSink &sink);

// Selects the drawing pen, unless it is selected already.
void select_pen(PlotRun &run);
