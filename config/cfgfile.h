// kelvane.cfg: the configuration record, the device and port tables that
// define every word of the file, reading it back and writing it whole.
//
// kelvane.cfg, text, nine lines ending in LF (read back also with CR LF and
// a Ctrl-Z end):
//   1  header: config_header filled with product_version; only its
//      version number is compared (at least 1.0)
//   2  reserved text, at most 20 characters; its first word is kept
//   3  pointing device keyword      4  its port name
//   5  plotter keyword              6  its port name
//   7  third device keyword         8  its port name
//   9  video display keyword, looked up in display_table
// Lines 3 to 8 are not read back; lines after the ninth are never read.
#pragma once

#include <cstddef>
#include <cstdint>

struct device_entry {
    const char *label;   // shown to the user
    const char *keyword; // stored in the file
};

struct port_entry {
    const char *port_name;   // stored in the file
    const char *device_name; // the port's device path
};

struct config_record {
    char reserved_text[21];
    std::int16_t pointing_device;
    std::int16_t pointing_port;
    std::int16_t plotter;
    std::int16_t plotter_port;
    std::int16_t third_device;
    std::int16_t third_port;
    std::int16_t display; // -1: no row (a failed keyword lookup)
};

struct TableCounts {
    int pointing;
    int plotter;
    int third_device;
    int display;
};

extern const device_entry pointing_table[];
extern const device_entry plotter_table[];
extern const device_entry third_device_table[];
extern const device_entry display_table[];
extern const TableCounts table_sizes;
extern const port_entry port_table[];
constexpr int port_count = 6;

// The directory of the running program and the file beside it, whole:
// room for the longest path a program can be started by.
constexpr std::size_t program_dir_size = 4096;
constexpr std::size_t cfg_path_size = program_dir_size + sizeof "/kelvane.cfg";
extern char program_dir[program_dir_size];
extern char cfg_path[cfg_path_size];

// The directory of a program's path (backslashes made slashes, empty when
// there is no slash) and the file beside it.
void split_program_path(const char *program, char (&dir)[program_dir_size],
                        char (&path)[cfg_path_size]);
// Takes program_dir and cfg_path from the program's path; a second call
// changes nothing.
void make_paths(const char *program);

// Row 0 for every device and port: the only rows the file carries.
void reset_devices(config_record &record);
// Twenty blanks of reserved text, and row 0 everywhere.
void clear_config(config_record &record);

// Reads cfg_path into the record: -1 when it cannot be opened, 0 when it
// is no valid configuration, 1 when it is. The caller clears the record.
int load_config(config_record &record, bool report_bad_display);

// Index of the row whose keyword equals the text after folding it to lower
// case in place, or -1.
int find_keyword(const device_entry *table, int count, char *text);

// The text of a row, or an empty text for an index outside the table.
const char *device_label(const device_entry *table, int count, int index);
const char *device_keyword(const device_entry *table, int count, int index);
const char *port_name(int index);

enum class SaveResult { saved, cannot_open, cannot_write };

// Writes the whole file beside the program, synced, in place of the old
// one: a crash, a full disk or a kill leaves the old file whole or the new
// one. cannot_open when no file can be made or put in place there.
SaveResult write_config(const config_record &record);

// Removes the private files that a kill between naming one and putting it
// in place left beside kelvane.cfg, once they are old.
void remove_leftover_private_files();
