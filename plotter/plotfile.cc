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

#include "textfile.h"

Driver driver;
static TextInput input;
static PlotSink *sink;

// ---- ends of a run ----------------------------------------------------------

[[noreturn]] static void value_failure(const char *what)
{
    sink->stop(false); // nothing of a refused command goes out
    std::fprintf(stderr, "%s: %s in line %ld\n", driver.program_name, what, driver.line_number);
    end_run(exit_abnormal);
}

void refuse_line(const char *what)
{
    value_failure(what);
}

__attribute__((format(printf, 1, 2))) static void trace(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// What was done before the failure stays, as on the plotter.
[[noreturn]] static void abnormal_termination()
{
    sink->stop(true);
    std::fputs("Abnormal program termination\r\n", stderr);
    end_run(exit_abnormal);
}

// A read error is no end of the file: the plot is cut short, so the run
// ends as an abnormal termination does, unfinished and the lock file kept.
[[noreturn]] static void read_failure()
{
    sink->stop(true);
    std::fprintf(stderr, "%s: error reading %s: %s\n", driver.program_name,
                 driver.command_file_name ? driver.command_file_name : "standard input",
                 std::strerror(input.error_number));
    end_run(exit_abnormal);
}

// ---- reading a command line ---------------------------------------------

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes the command word into its field, keeping at most 11 characters; the
// rest of an over-long word is skipped, so the numbers after it still count.
static const char *read_command_word(const char *p)
{
    while (is_space(*p))
        ++p;
    std::size_t n = 0;
    while (*p != '\0' && !is_space(*p)) {
        if (n < sizeof driver.command_word - 1)
            driver.command_word[n++] = *p;
        ++p;
    }
    driver.command_word[n] = '\0';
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
static void read_reals(const char *line, float *value, int count)
{
    const char *p = read_command_word(line);
    for (int i = 0; i < count; ++i) {
        p = scan_real(p, value[i]);
        if (p == nullptr)
            abnormal_termination();
    }
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(value[i]))
            value_failure("value out of range");
}

static void read_integers(const char *line, std::int16_t *value, int count)
{
    const char *p = read_command_word(line);
    long got[8];
    for (int i = 0; i < count; ++i) {
        char *end;
        errno = 0;
        got[i] = std::strtol(p, &end, 10);
        if (end == p)
            abnormal_termination();
        if (errno == ERANGE || got[i] < INT16_MIN || got[i] > INT16_MAX)
            got[i] = LONG_MAX; // refused once the whole line is read
        p = end;
    }
    for (int i = 0; i < count; ++i) {
        if (got[i] == LONG_MAX)
            value_failure("value out of range");
        value[i] = static_cast<std::int16_t>(got[i]);
    }
}

// ---- 16-bit and single-precision arithmetic ------------------------------

// Values that the 16-bit fields cannot hold are refused, not wrapped.
static std::int16_t to_int16(long v)
{
    if (v < INT16_MIN || v > INT16_MAX)
        value_failure("value out of range");
    return static_cast<std::int16_t>(v);
}

static std::int16_t truncate16(double v)
{
    double t = std::trunc(v);
    if (!(t >= INT16_MIN && t <= INT16_MAX))
        value_failure("value out of range");
    return static_cast<std::int16_t>(t);
}

static float store(double v)
{
    float f = static_cast<float>(v);
    if (!std::isfinite(f))
        value_failure("value out of range");
    return f;
}

static float scaled(float v)
{
    return store(v * coordinate_factor);
}

// The nearest integer, a half going upward.
static std::int16_t rounded(float v)
{
    double r = std::floor(static_cast<double>(v) + 0.5);
    if (!(r >= INT16_MIN && r <= INT16_MAX))
        value_failure("value out of range");
    return static_cast<std::int16_t>(r);
}

static float circle_value(float w)
{
    double c = std::floor((static_cast<double>(w) + circle_offset) * coordinate_factor);
    if (!(c >= INT32_MIN && c <= INT32_MAX))
        value_failure("value out of range");
    return static_cast<float>(static_cast<std::int32_t>(c));
}

// ---- set-up and finishing -------------------------------------------------

void send_setup()
{
    driver.output_set = true;
    driver.p1 = paper_p1;
    driver.p2 = paper_p2;
    sink->setup();
}

void finish_plot()
{
    if (driver.output_set)
        sink->finish();
    driver.current_pen = 0;
}

// ---- window and scale ------------------------------------------------------

float units_per_window_unit(char axis, std::int16_t n)
{
    const Point &p1 = driver.p1, &p2 = driver.p2;
    long diff = axis == 'x' ? long{p1.x} - p2.x : long{p1.y} - p2.y;
    float d = static_cast<float>(std::labs(diff));
    if (driver.trace_level >= 1)
        trace(axis == 'x' ? "P1 (%d, %d) P2 (%d, %d) px %f\n" : "P1 (%d, %d) P2 (%d, %d) py %f\n",
              p1.x, p1.y, p2.x, p2.y, static_cast<double>(d));
    float r = store(static_cast<double>(d) / n);
    if (driver.trace_level >= 1)
        trace("%d USER UNITS == %f PLOTTER UNITS\n", n, static_cast<double>(r));
    return r;
}

void fit_to_plotter(std::int16_t &sx, std::int16_t &sy)
{
    const Point &p1 = driver.p1, &p2 = driver.p2;
    float px = static_cast<float>(std::labs(long{p1.x} - p2.x));
    float py = static_cast<float>(std::labs(long{p1.y} - p2.y));
    if (driver.trace_level >= 1)
        trace("P1 (%d, %d) P2 (%d, %d) px %f py %f\n", p1.x, p1.y, p2.x, p2.y,
              static_cast<double>(px), static_cast<double>(py));
    float pu = px < py ? store(static_cast<double>(px) / sx) : store(static_cast<double>(py) / sy);
    if (driver.trace_level >= 1)
        trace("sx %d sy %d pu %f\n", sx, sy, static_cast<double>(pu));
    if (pu == 0.0f)
        value_failure("window without extent");
    if (px < py)
        sy = truncate16(static_cast<double>(py) / pu);
    else
        sx = truncate16(static_cast<double>(px) / pu);
}

// Places the drawing area M units in from the old P1 corner.
static void place_axis(std::int16_t &p1, std::int16_t &p2, std::int16_t margin, std::int16_t extent, float u)
{
    if (p1 < p2) {
        p1 = to_int16(long{p1} + truncate16(margin * static_cast<double>(u)));
        p2 = truncate16(p1 + extent * static_cast<double>(u));
    } else {
        p1 = to_int16(long{p1} - truncate16(margin * static_cast<double>(u)));
        p2 = truncate16(p1 - extent * static_cast<double>(u));
    }
}

void plot_window(const char *line)
{
    std::int16_t v[4];
    read_integers(line, v, 4);
    std::int16_t w = v[0], h = v[1], m = v[2], t = v[3];
    std::int16_t across = to_int16(long{w} + m + m);
    std::int16_t down = to_int16(long{h} + m + t);
    std::int16_t sx = to_int16(long{across} + 1);
    std::int16_t sy = to_int16(long{down} + 1);
    // The frame's sums divide below; an empty frame has no scale.
    if (across == 0 || down == 0 || sx == 0 || sy == 0)
        value_failure("window without extent");

    if (driver.trace_level >= 1)
        trace("scaling sx %d sy %d to ", sx, sy);
    fit_to_plotter(sx, sy);
    if (driver.trace_level >= 1)
        trace("sx %d sy %d\n", sx, sy);

    float ty = units_per_window_unit('y', down);
    float tx = units_per_window_unit('x', across);
    float u = ty > tx ? units_per_window_unit('x', across) : units_per_window_unit('y', down);

    place_axis(driver.p1.x, driver.p2.x, m, w, u);
    place_axis(driver.p1.y, driver.p2.y, m, h, u);
    const Point &p1 = driver.p1, &p2 = driver.p2;
    sink->window(sx, sy, p1, p2);
    if (driver.trace_level >= 1) {
        trace("x %d y %d ", w, h);
        trace("PU %f ", static_cast<double>(u));
        trace("IP%d,%d,%d,%d;", p1.x, p1.y, p2.x, p2.y);
    }
}

void plot_scale(const char *line)
{
    float v[2];
    read_reals(line, v, 2);
    float h = v[0], vv = v[1];
    std::int16_t a = truncate16(h * coordinate_factor);
    std::int16_t b = truncate16(vv * coordinate_factor);
    sink->scale(a, b);
    if (driver.trace_level >= 1) {
        trace("\nh %f v %f x %d y %d\n", static_cast<double>(h), static_cast<double>(vv), a, b);
        trace("SC-%d,%d,-%d,%d;", a, a, b, b);
        trace("IW-%d,-%d,%d,%d;", a, b, a, b);
    }
}

// ---- drawing ----------------------------------------------------------------

void select_pen()
{
    if (driver.current_pen != drawing_pen) {
        driver.current_pen = drawing_pen;
        sink->select_pen(driver.current_pen);
    }
}

// The point of a move or draw-to, in whole user units.
static Point read_rounded_point(const char *line)
{
    float v[2];
    read_reals(line, v, 2);
    std::int16_t x = rounded(scaled(v[0]));
    return {x, rounded(scaled(v[1]))};
}

void move_to(const char *line)
{
    Point p = read_rounded_point(line);
    sink->move(p.x, p.y);
}

void draw_to(const char *line)
{
    select_pen();
    Point p = read_rounded_point(line);
    sink->draw(p.x, p.y);
}

void plot_point(const char *line)
{
    float v[2];
    read_reals(line, v, 2);
    select_pen();
    sink->point(v[0], v[1]);
}

void plot_line(const char *line)
{
    float v[4];
    read_reals(line, v, 4);
    select_pen();
    float x1 = scaled(v[0]), y1 = scaled(v[1]), x2 = scaled(v[2]), y2 = scaled(v[3]);
    sink->line(x1, y1, x2, y2);
}

void plot_circle(const char *line)
{
    float v[3];
    read_reals(line, v, 3);
    select_pen();
    float x = circle_value(v[0]), y = circle_value(v[1]), r = circle_value(v[2]);
    sink->circle(x, y, r);
}

void plot_arc(const char *line)
{
    float v[5];
    read_reals(line, v, 5);
    select_pen();
    float cx = scaled(v[0]), cy = scaled(v[1]), sx = scaled(v[2]), sy = scaled(v[3]);
    sink->arc(cx, cy, sx, sy, v[4]);
}

// ---- dispatch ----------------------------------------------------------------

static void dispatch(const char *line)
{
    switch (line[0]) {
    case '#':
    case 'f':
        break;
    case 'w': plot_window(line); break;
    case 's': plot_scale(line); break;
    case 'm': move_to(line); break;
    case 'n': draw_to(line); break;
    case 'p': plot_point(line); break;
    case 'l': plot_line(line); break;
    case 'c': plot_circle(line); break;
    case 'a': plot_arc(line); break;
    default:
        std::fprintf(stderr, "%s: error line %ld\n", driver.program_name, driver.line_number);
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

static bool open_command_file(const char *name)
{
    if (driver.input_fd >= 0)
        ::close(driver.input_fd);
    driver.input_fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (driver.input_fd >= 0 && (::fstat(driver.input_fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(driver.input_fd);
        driver.input_fd = -1;
    }
    return driver.input_fd >= 0;
}

int take_plot_option(std::int16_t letter, const char *argument)
{
    if (letter == 'v') {
        driver.trace_level = trace_level_of(argument);
        return 0;
    }
    driver.command_file_name = argument;
    if (open_command_file(argument))
        return 0;
    std::fprintf(stderr, "%s:can't open %s\n", driver.program_name, argument);
    return 1;
}

int run_plot(PlotSink &to)
{
    sink = &to;
    send_setup();
    open_text_input(input, driver.input_fd);
    char line[128];
    while (read_text_line(input, line, sizeof line) > 0) {
        if (driver.trace_level >= 9)
            std::fprintf(stderr, "CMD %c\n", line[0]);
        dispatch(line);
        sink->line_done();
        ++driver.line_number;
    }
    if (input.error)
        read_failure();
    finish_plot();
    return exit_ok;
}
