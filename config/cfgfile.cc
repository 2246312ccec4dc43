#include "cfgparse.h"

#include "textfile.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

const device_entry pointing_table[] = {
    {"Logitech C7 Mouse", "lc7"},
    {"Microsoft Serial Mouse", "micmse"},
    {"Summagraphics MM1201 Digitizer", "smm"},
};

const device_entry plotter_table[] = {
    {"None", "none"},
    {"HP DraftPro Plotter", "hp"},
};

const device_entry third_device_table[] = {
    {"None", "none"},
};

const device_entry display_table[] = {
    {"VGA (IBM Video Graphics Array or compatible)", "vga"},
    {"Vermont (IM1024, Cobra, Cobra Plus)", "vmi"},
};

const table_counts table_sizes = {
    static_cast<int>(std::size(pointing_table)),
    static_cast<int>(std::size(plotter_table)),
    static_cast<int>(std::size(third_device_table)),
    static_cast<int>(std::size(display_table)),
};

const port_entry port_table[port_count] = {
    {"com1", "/dev/tty1a"}, {"com2", "/dev/tty2a"}, {"com3", "/dev/tty3a"},
    {"com4", "/dev/tty4a"}, {"lp0", "/dev/lp0"},    {"lp1", "/dev/lp1"},
};

char program_dir[program_dir_size];
char cfg_path[cfg_path_size];
std::FILE *console_out = stdout;

void split_program_path(const char *program, char (&dir)[program_dir_size],
                        char (&path)[cfg_path_size])
{
    std::snprintf(dir, sizeof dir, "%s", program);
    for (char *p = dir; *p; p++)
        if (*p == '\\')
            *p = '/';
    char *slash = std::strrchr(dir, '/');
    if (slash)
        *slash = '\0';
    else
        dir[0] = '\0';
    std::snprintf(path, sizeof path, "%s/kelvane.cfg", dir);
}

void make_paths(const char *program)
{
    static bool made = false;
    if (made)
        return;
    made = true;
    split_program_path(program, program_dir, cfg_path);
}

void reset_devices(config_record &record)
{
    record.pointing_device = 0;
    record.pointing_port = 0;
    record.plotter = 0;
    record.plotter_port = 0;
    record.third_device = 0;
    record.third_port = 0;
}

int find_keyword(const device_entry *table, int count, char *text)
{
    for (char *p = text; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    for (int i = 0; i < count; i++)
        if (std::strcmp(text, table[i].keyword) == 0)
            return i;
    return -1;
}

const char *device_label(const device_entry *table, int count, int index)
{
    return index >= 0 && index < count ? table[index].label : "";
}

const char *device_keyword(const device_entry *table, int count, int index)
{
    return index >= 0 && index < count ? table[index].keyword : "";
}

const char *port_name(int index)
{
    return index >= 0 && index < port_count ? port_table[index].port_name : "";
}

// Only a regular file or a device opens as the file: a directory cannot,
// and a FIFO would wait for a writer for ever. Reads then block again.
static int open_config_file()
{
    int fd;
    do
        fd = ::open(cfg_path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
        S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int load_config(config_record &record, bool report_bad_display)
{
    int fd = open_config_file();
    if (fd < 0)
        return -1;
    static TextInput in;
    open_text_input(in, fd);
    char lines[9][80];
    int count = 0;
    while (count < 9 && read_text_line(in, lines[count], sizeof lines[count]) > 0) {
        std::size_t n = std::strlen(lines[count]);
        if (n > 0 && lines[count][n - 1] == '\n')
            lines[count][n - 1] = '\0';
        count++;
    }
    ::close(fd);

    if (count >= 2) {
        char word[16];
        if (std::sscanf(lines[1], "%15s", word) == 1)
            std::snprintf(record.reserved_text, sizeof record.reserved_text, "%s", word);
    }
    if (count == 0 || header_version(lines[0]) < header_version(config_header) || count < 9)
        return 0;

    reset_devices(record);
    record.display = static_cast<std::int16_t>(find_keyword(display_table, table_sizes.display, lines[8]));
    if (record.display == -1) {
        if (report_bad_display)
            std::fprintf(stderr, "Unknown video display type: %s!\n\n", lines[8]);
        return 0;
    }
    return 1;
}

void show_banner(const char *version)
{
    std::fprintf(console_out, "\n\n\n\nKelvane\n");
    std::fprintf(console_out, "Version %s%c\n", version, ' ');
    std::fprintf(console_out, "Solid modelling for the personal computer\n");
    std::fprintf(console_out, "Copyright (c) Brennick, Inc.  All rights reserved.\n");
    std::fprintf(console_out, "\n\n\n");
}

void show_configuration(const config_record &record)
{
    std::fprintf(console_out, "\nCurrent Kelvane Configuration\n\n");
    std::fprintf(console_out, "Video display:     %s\n",
                 device_label(display_table, table_sizes.display, record.display));
}
