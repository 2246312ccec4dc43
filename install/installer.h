// The installer's flow: the questions, the directories they make, the disk
// sequence with its COPY commands, and the ways out (completion, an abort
// through the error table, the keyboard break).
#pragma once

#include <cstddef>
#include <cstdint>

// Every text holds the longest value it can take, with its terminator.
struct InstallState {
    char default_drive;
    char source_drive;
    char product_dir[38 + 1];
    char help_dir[43 + 1];       // product_dir + "\HELP"
    std::int16_t api_wanted;
    char api_dir[42 + 1];        // default: product_dir + "\API"
    std::int16_t samples_wanted;
    char samples_dir[49 + 1];    // default: product_dir + "\SAMPLE" + ".PRD"
    int main_window;
};

extern InstallState install_state;

// Exit statuses.
enum { install_ok = 0, install_failed = 255 };

// The error table of abort_install.
enum InstallError {
    error_help_dir = 1,
    error_copy_files = 2,
    error_copy_help = 3,
    error_copy_api = 4,
    error_copy_samples = 5,
    error_api_subdir = 7,
};

// The window's title: three double-line box characters and the banner.
void format_title(char *title, std::size_t size);

// A status-line text padded with spaces to exactly 50 characters, so that
// it covers the one before it.
void format_status(char *line, std::size_t size, const char *text);

// Completes an upper-cased, non-empty DOS path in place: the drive in front,
// a backslash after the colon, no trailing backslash except on a root
// ("kv" -> "C:\KV", "d:" -> "D:\"). The result is cut to size.
void complete_path(char *path, std::size_t size, char default_drive);

// Drops an extension typed on the last name (C:\MY.DIR\PARTS.X -> C:\MY.DIR\PARTS).
void cut_last_extension(char *path);

// The steps of the run; each ends the program when it fails.
void start_up(const char *argv0);
void ask_product_directory();
void ask_api_software();
void ask_sample_parts();
void install_disks();
[[noreturn]] void complete_installation();

[[noreturn]] void abort_install(int code);
[[noreturn]] void install_break();
