// kvdp: plot command file to HP-GL for a pen plotter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "endrun.h"

enum ExitStatus { exit_ok = 0, exit_command_line = 1, exit_abnormal = 3 };

struct Point {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

constexpr const char *plot_lock_file = "/tmp/kvpllock";

struct Driver {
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
    // The instruction group being formatted: it goes out in one write
    // once its command is done.
    char group[1024] = {};
    std::size_t group_length = 0;
};

extern Driver driver;
constexpr std::int16_t drawing_pen = 4;
constexpr double coordinate_factor = 100.0;
constexpr double circle_offset = 0.005;

int kvdp_main(int argc, char *argv[]);

void send_setup();
void finish_plot();

void plot_window(const char *line);
void plot_scale(const char *line);
void fit_to_plotter(std::int16_t &sx, std::int16_t &sy);
float units_per_window_unit(char axis, std::int16_t n);

void select_pen();
void move_to(const char *line);
void draw_to(const char *line);
void plot_point(const char *line);
void plot_line(const char *line);
void plot_circle(const char *line);
void plot_arc(const char *line);
