// The plot command file read a line at a time: the numbers of each command
// parsed, the window and scale fitted in 16-bit plotter units and single-
// precision reals, and each command handed to the sink that draws it.
#include "plotfile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "held.h"
#include "textfile.h"
#include "whole.h"


// ---- ends of a run ----------------------------------------------------------

[[noreturn]] static void value_failure(PlotRun &run, const char *what)
{
    run.sink->stop(false); // nothing of a refused command goes out
    std::fprintf(stderr, "%s: %s in line %ld\n", run.program_name, what, run.line_number);
    end_run(exit_abnormal);
}

void refuse_line(PlotRun &run, const char *what)
{
    value_failure(run, what);
}

__attribute__((format(printf, 1, 2))) static void trace(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// What was done before the failure stays, as on the plotter.
[[noreturn]] static void abnormal_termination(PlotRun &run)
{
    run.sink->stop(true);
    std::fputs("Abnormal program termination\r\n", stderr);
    end_run(exit_abnormal);
}

// A read error is no end of the file: the plot is cut short, so the run
// ends as an abnormal termination does, unfinished and the lock file kept.
[[noreturn]] static void read_failure(PlotRun &run)
{
    run.sink->stop(true);
    std::fprintf(stderr, "%s: error reading %s: %s\n", run.program_name,
                 run.command_file_name ? run.command_file_name : "standard input",
                 std::strerror(run.input.error_number));
    end_run(exit_abnormal);
}

// ---- reading a command line ---------------------------------------------

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes the command word into its field, keeping at most 11 characters; the
// rest of an over-long word is skipped, so the numbers after it still count.
static const char *read_command_word(PlotRun &run, const char *p)
{
    while (is_space(*p))
        ++p;
    std::size_t n = 0;
    while (*p != '\0' && !is_space(*p)) {
        if (n < sizeof run.command_word - 1)
            run.command_word[n++] = *p;
        ++p;
    }
    run.command_word[n] = '\0';
    return p;
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A real as "%f" reads one: optional sign, digits, optional fraction,
// optional exponent. No "inf", "nan" or hexadecimal forms. Returns the end
// of the number, or null when there is none.
static const char *scan_real(const char *p, float &value)
{
    while (is_space(*p))
        ++p;
    const char *start = p;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (is_digit(*p))
        ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (is_digit(*p))
            ++p, ++digits;
    }
    if (digits == 0)
        return nullptr;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (is_digit(*e)) {
            while (is_digit(*e))
                ++e;
            p = e;
        }
    }
    char text[128];
    std::size_t n = static_cast<std::size_t>(p - start);
    if (n >= sizeof text)
        n = sizeof text - 1; // lines are shorter than this
    std::memcpy(text, start, n);
    text[n] = '\0';
    value = std::strtof(text, nullptr);
    return p;
}

// Reads the reals after the command word; too few ends the run.
static void read_reals(PlotRun &run, const char *line, float *value, int count)
{
    const char *p = read_command_word(run, line);
    for (int i = 0; i < count; ++i) {
        p = scan_real(p, value[i]);
        if (p == nullptr)
            abnormal_termination(run);
    }
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(value[i]))
            value_failure(run, "value out of range");
}

static void read_integers(PlotRun &run, const char *line, std::int16_t *value, int count)
{
    const char *p = read_command_word(run, line);
    long got[8];
    for (int i = 0; i < count; ++i) {
        char *end;
        errno = 0;
        got[i] = std::strtol(p, &end, 10);
        if (end == p)
            abnormal_termination(run);
        if (errno == ERANGE || got[i] < INT16_MIN || got[i] > INT16_MAX)
            got[i] = LONG_MAX; // refused once the whole line is read
        p = end;
    }
    for (int i = 0; i < count; ++i) {
        if (got[i] == LONG_MAX)
            value_failure(run, "value out of range");
        value[i] = static_cast<std::int16_t>(got[i]);
    }
}

// ---- 16-bit and single-precision arithmetic ------------------------------

// Values that the 16-bit fields cannot hold are refused, not wrapped.
static std::int16_t to_int16(PlotRun &run, long v)
{
    if (v < INT16_MIN || v > INT16_MAX)
        value_failure(run, "value out of range");
    return static_cast<std::int16_t>(v);
}

// The whole part of v: the conversion rounds toward zero, and every v
// above INT16_MIN - 1 and below INT16_MAX + 1 has a whole part in range.
static std::int16_t truncate16(PlotRun &run, double v)
{
    if (!(v > INT16_MIN - 1.0 && v < INT16_MAX + 1.0))
        value_failure(run, "value out of range");
    return static_cast<std::int16_t>(v);
}

static float store(PlotRun &run, double v)
{
    float f = held(static_cast<float>(v));
    if (!std::isfinite(f))
        value_failure(run, "value out of range");
    return f;
}

static float scaled(PlotRun &run, float v)
{
    return store(run, v * coordinate_factor);
}

// The nearest integer, a half going upward.
static std::int16_t rounded(PlotRun &run, float v)
{
    double r = static_cast<double>(v) + 0.5;
    if (!(r >= INT16_MIN && r < INT16_MAX + 1.0))
        value_failure(run, "value out of range");
    return static_cast<std::int16_t>(floor_whole(r));
}

static float circle_value(PlotRun &run, float w)
{
    // Each step in double, and the float a float: at the x87's 80 bits some
    // whole numbers come out one higher or lower (1.125 gives 113, not
    // 112), and a whole number past 2^24 unrounded.
    double c = held(held(static_cast<double>(w) + circle_offset) * coordinate_factor);
    if (!(c >= INT32_MIN && c < INT32_MAX + 1.0))
        value_failure(run, "value out of range");
    return held(static_cast<float>(static_cast<std::int32_t>(floor_whole(c))));
}

// ---- set-up and finishing -------------------------------------------------

static void send_setup(PlotRun &run)
{
    run.output_set = true;
    run.p1 = paper_p1;
    run.p2 = paper_p2;
    run.sink->setup();
}

static void finish_plot(PlotRun &run)
{
    if (run.output_set)
        run.sink->finish();
    run.current_pen = 0;
}

// ---- window and scale ------------------------------------------------------

static float units_per_window_unit(PlotRun &run, char axis, std::int16_t n)
{
    const Point &p1 = run.p1, &p2 = run.p2;
    long diff = axis == 'x' ? long{p1.x} - p2.x : long{p1.y} - p2.y;
    float d = static_cast<float>(std::labs(diff));
    if (run.trace_level >= 1)
        trace(axis == 'x' ? "P1 (%d, %d) P2 (%d, %d) px %f\n" : "P1 (%d, %d) P2 (%d, %d) py %f\n",
              p1.x, p1.y, p2.x, p2.y, static_cast<double>(d));
    float r = store(run, static_cast<double>(d) / n);
    if (run.trace_level >= 1)
        trace("%d USER UNITS == %f PLOTTER UNITS\n", n, static_cast<double>(r));
    return r;
}

static void fit_to_plotter(PlotRun &run, std::int16_t &sx, std::int16_t &sy)
{
    const Point &p1 = run.p1, &p2 = run.p2;
    float px = static_cast<float>(std::labs(long{p1.x} - p2.x));
    float py = static_cast<float>(std::labs(long{p1.y} - p2.y));
    if (run.trace_level >= 1)
        trace("P1 (%d, %d) P2 (%d, %d) px %f py %f\n", p1.x, p1.y, p2.x, p2.y,
              static_cast<double>(px), static_cast<double>(py));
    float pu = px < py ? store(run, static_cast<double>(px) / sx)
                       : store(run, static_cast<double>(py) / sy);
    if (run.trace_level >= 1)
        trace("sx %d sy %d pu %f\n", sx, sy, static_cast<double>(pu));
    if (pu == 0.0f)
        value_failure(run, "window without extent");
    if (px < py)
        sy = truncate16(run, static_cast<double>(py) / pu);
    else
        sx = truncate16(run, static_cast<double>(px) / pu);
}

// Places the drawing area M units in from the old P1 corner.
static void place_axis(PlotRun &run, std::int16_t &p1, std::int16_t &p2, std::int16_t margin,
                       std::int16_t extent, float u)
{
    if (p1 < p2) {
        p1 = to_int16(run, long{p1} + truncate16(run, margin * static_cast<double>(u)));
        p2 = truncate16(run, p1 + extent * static_cast<double>(u));
    } else {
        p1 = to_int16(run, long{p1} - truncate16(run, margin * static_cast<double>(u)));
        p2 = truncate16(run, p1 - extent * static_cast<double>(u));
    }
}

static void plot_window(PlotRun &run, const char *line)
{
    std::int16_t v[4];
    read_integers(run, line, v, 4);
    std::int16_t w = v[0], h = v[1], m = v[2], t = v[3];
    std::int16_t across = to_int16(run, long{w} + m + m);
    std::int16_t down = to_int16(run, long{h} + m + t);
    std::int16_t sx = to_int16(run, long{across} + 1);
    std::int16_t sy = to_int16(run, long{down} + 1);
    // The frame's sums divide below; an empty frame has no scale.
    if (across == 0 || down == 0 || sx == 0 || sy == 0)
        value_failure(run, "window without extent");

    if (run.trace_level >= 1)
        trace("scaling sx %d sy %d to ", sx, sy);
    fit_to_plotter(run, sx, sy);
    if (run.trace_level >= 1)
        trace("sx %d sy %d\n", sx, sy);

    float ty = units_per_window_unit(run, 'y', down);
    float tx = units_per_window_unit(run, 'x', across);
    float u = ty > tx ? units_per_window_unit(run, 'x', across) : units_per_window_unit(run, 'y', down);

    place_axis(run, run.p1.x, run.p2.x, m, w, u);
    place_axis(run, run.p1.y, run.p2.y, m, h, u);
    const Point &p1 = run.p1, &p2 = run.p2;
    run.sink->window(sx, sy, p1, p2);
    if (run.trace_level >= 1) {
        trace("x %d y %d ", w, h);
        trace("PU %f ", static_cast<double>(u));
        trace("IP%d,%d,%d,%d;", p1.x, p1.y, p2.x, p2.y);
    }
}

static void plot_scale(PlotRun &run, const char *line)
{
    float v[2];
    read_reals(run, line, v, 2);
    float h = v[0], vv = v[1];
    std::int16_t a = truncate16(run, h * coordinate_factor);
    std::int16_t b = truncate16(run, vv * coordinate_factor);
    run.sink->scale(a, b);
    if (run.trace_level >= 1) {
        trace("\nh %f v %f x %d y %d\n", static_cast<double>(h), static_cast<double>(vv), a, b);
        trace("SC-%d,%d,-%d,%d;", a, a, b, b);
        trace("IW-%d,-%d,%d,%d;", a, b, a, b);
    }
}

// ---- drawing ----------------------------------------------------------------

void select_pen(PlotRun &run)
{
    if (run.current_pen != drawing_pen) {
        run.current_pen = drawing_pen;
        run.sink->select_pen(run.current_pen);
    }
}

// The point of a move or draw-to, in whole user units.
static Point read_rounded_point(PlotRun &run, const char *line)
{
    float v[2];
    read_reals(run, line, v, 2);
    std::int16_t x = rounded(run, scaled(run, v[0]));
    return {x, rounded(run, scaled(run, v[1]))};
}

static void move_to(PlotRun &run, const char *line)
{
    Point p = read_rounded_point(run, line);
    run.sink->move(p.x, p.y);
}

static void draw_to(PlotRun &run, const char *line)
{
    select_pen(run);
    Point p = read_rounded_point(run, line);
    run.sink->draw(p.x, p.y);
}

static void plot_point(PlotRun &run, const char *line)
{
    float v[2];
    read_reals(run, line, v, 2);
    select_pen(run);
    run.sink->point(v[0], v[1]);
}

static void plot_line(PlotRun &run, const char *line)
{
    float v[4];
    read_reals(run, line, v, 4);
    select_pen(run);
    float x1 = scaled(run, v[0]), y1 = scaled(run, v[1]), x2 = scaled(run, v[2]), y2 = scaled(run, v[3]);
    run.sink->line(x1, y1, x2, y2);
}

static void plot_circle(PlotRun &run, const char *line)
{
    float v[3];
    read_reals(run, line, v, 3);
    select_pen(run);
    float x = circle_value(run, v[0]), y = circle_value(run, v[1]), r = circle_value(run, v[2]);
    run.sink->circle(x, y, r);
}

static void plot_arc(PlotRun &run, const char *line)
{
    float v[5];
    read_reals(run, line, v, 5);
    select_pen(run);
    float cx = scaled(run, v[0]), cy = scaled(run, v[1]), sx = scaled(run, v[2]), sy = scaled(run, v[3]);
    run.sink->arc(cx, cy, sx, sy, v[4]);
}

// ---- dispatch ----------------------------------------------------------------

static void dispatch(PlotRun &run, const char *line)
{
    switch (line[0]) {
    case '#':
    case 'f':
        break;
    case 'w': plot_window(run, line); break;
    case 's': plot_scale(run, line); break;
    case 'm': move_to(run, line); break;
    case 'n': draw_to(run, line); break;
    case 'p': plot_point(run, line); break;
    case 'l': plot_line(run, line); break;
    case 'c': plot_circle(run, line); break;
    case 'a': plot_arc(run, line); break;
    default:
        std::fprintf(stderr, "%s: error line %ld\n", run.program_name, run.line_number);
        break;
    }
}

// atoi's reading, kept inside the 16-bit field.
static std::int16_t trace_level_of(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v < INT16_MIN)
        return INT16_MIN;
    if (v > INT16_MAX)
        return INT16_MAX;
    return static_cast<std::int16_t>(v);
}

static bool open_command_file(PlotRun &run, const char *name)
{
    if (run.input_fd >= 0)
        ::close(run.input_fd);
    run.input_fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (run.input_fd >= 0 && (::fstat(run.input_fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(run.input_fd);
        run.input_fd = -1;
    }
    return run.input_fd >= 0;
}

int take_plot_option(PlotRun &run, std::int16_t letter, const char *argument)
{
    if (letter == 'v') {
        run.trace_level = trace_level_of(argument);
        return 0;
    }
    run.command_file_name = argument;
    if (open_command_file(run, argument))
        return 0;
    std::fprintf(stderr, "%s:can't open %s\n", run.program_name, argument);
    return 1;
}

int run_plot(PlotRun &run, PlotSink &sink)
{
    run.sink = &sink;
    send_setup(run);
    open_text_input(run.input, run.input_fd);
    char line[128];
    while (read_text_line(run.input, line, sizeof line) > 0) {
        if (run.trace_level >= 9)
            std::fprintf(stderr, "CMD %c\n", line[0]);
        dispatch(run, line);
        run.sink->line_done();
        ++run.line_number;
    }
    if (run.input.error)
        read_failure(run);
    finish_plot(run);
    return exit_ok;
}
