// kelvane.cfg: its tables, its path beside the program, reading it and
// writing it on the private-file module.
#include "cfgfile.h"

#include "output.h"
#include "privatefile.h"
#include "textfile.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

// Turns a configuration record into the nine text lines of kelvane.cfg and back. The record holds
// row numbers and the file holds keywords, so the tables here link the two, and their row order
// gives the numbers their meaning. The paths must be set first, because loading opens cfg_path and
// saving works in program_dir. Loading splits the file into lines and looks up just the display;
// saving builds the text in a private file and then commits it under the real name.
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

// The header declares the tables without a size, so their users elsewhere cannot count the rows
// and take the counts from here.
const TableCounts table_sizes = {
    static_cast<int>(std::size(pointing_table)),
    static_cast<int>(std::size(plotter_table)),
    static_cast<int>(std::size(third_device_table)),
    static_cast<int>(std::size(display_table)),
};

const port_entry port_table[port_count] = {
    {"com1", "/dev/tty1a"}, {"com2", "/dev/tty2a"}, {"com3", "/dev/tty3a"},
    {"com4", "/dev/tty4a"}, {"lp0", "/dev/lp0"},    {"lp1", "/dev/lp1"},
};

static const char file_name[] = "kelvane.cfg";

char program_dir[program_dir_size];
char cfg_path[cfg_path_size];

void split_program_path(const char *program, char (&dir)[program_dir_size],
                        char (&path)[cfg_path_size])
{
    // The whole path is copied first and then cut at its last slash: C:\KELVANE\KVCFG.EXE becomes
    // C:/KELVANE/KVCFG.EXE, then C:/KELVANE.
    std::snprintf(dir, sizeof dir, "%s", program);
    for (char *p = dir; *p; p++)
        if (*p == '\\')
            *p = '/';
    char *slash = std::strrchr(dir, '/');
    if (slash)
        *slash = '\0';
    else
        dir[0] = '\0';
    // An empty dir gives /kelvane.cfg in the root directory. config_dir turns the same empty text
    // into "/", so loading and saving meet at one file.
    std::snprintf(path, sizeof path, "%s/%s", dir, file_name);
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

void clear_config(config_record &record)
{
    std::memset(record.reserved_text, ' ', 20);
    record.reserved_text[20] = '\0';
    reset_devices(record);
    record.display = 0;
}

int find_keyword(const device_entry *table, int count, char *text)
{
    // The text is folded before any comparison, so it stays changed even when no row matches;
    // load_config then prints the lower-case form.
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
    // The range check also covers the -1 that a failed lookup leaves in the record.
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
    // O_NOCTTY keeps a terminal opened here from becoming the controlling one. An open cut short
    // by a signal is simply repeated.
    do
        fd = ::open(cfg_path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    // The type is taken from the open descriptor, not from the path, so the file checked is the
    // file read even if the name changes in between.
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
    // The count is tested before the read, which would otherwise write past the ninth buffer. A
    // buffer holds 79 characters and a terminator; the rest of a longer line fills the next one
    // and shifts the lines after it.
    while (count < 9 && read_text_line(in, lines[count], sizeof lines[count]) > 0) {
        std::size_t n = std::strlen(lines[count]);
        // The last line may end without a newline, so the final character goes only if it is one.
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
    // The count of 0 is tested first because lines[0] is not filled until a line has been read.
    if (count == 0 || header_version(lines[0]) < header_version(config_header) || count < 9)
        return 0;

    // The device lines are passed over: a file naming smm and com3 still loads as row 0 for both.
    reset_devices(record);
    record.display =
        static_cast<std::int16_t>(find_keyword(display_table, table_sizes.display, lines[8]));
    // The record keeps -1 on this path, and whoever goes on with it must allow for that;
    // choose_device does so by raising its default number.
    if (record.display == -1) {
        if (report_bad_display)
            std::fprintf(stderr, "Unknown video display type: %s!\n\n", lines[8]);
        return 0;
    }
    return 1;
}

// ---- writing --------------------------------------------------------------

// Private files are named .kelvane.cfg.<pid>-<number>: a name that tells
// them from anything else beside the program.
static const char private_prefix[] = ".kelvane.cfg.";

// The directory beside the program, as a path that names it.
static const char *config_dir()
{
    return program_dir[0] ? program_dir : "/";
}

// Moves p to the first character that is no digit and demands at least one digit, so an empty
// number is refused.
static bool skip_digits(const char *&p)
{
    const char *start = p;
    while (*p >= '0' && *p <= '9')
        p++;
    return p > start;
}

// The prefix is compared without its terminator, then the rest must match to the end:
// .kelvane.cfg.412-3 passes, .kelvane.cfg.412 and .kelvane.cfg.412-3x do not.
static bool is_private_name(const char *name)
{
    if (std::strncmp(name, private_prefix, sizeof private_prefix - 1) != 0)
        return false;
    const char *p = name + sizeof private_prefix - 1;
    if (!skip_digits(p) || *p != '-')
        return false;
    p++;
    return skip_digits(p) && *p == '\0';
}

// Only old ones go: a run beside this one may be between the two right now.
void remove_leftover_private_files()
{
    DIR *dir = ::opendir(config_dir());
    if (!dir)
        return;
    time_t now = ::time(nullptr);
    while (struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (!is_private_name(name))
            continue;
        struct stat st;
        // A symbolic link is judged as itself, not by its target, and files of other users stay.
        // With now at 1000, a file last modified at 939 goes and one at 940 stays.
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_mtime < now - 60)
            ::unlinkat(::dirfd(dir), name, 0);
    }
    ::closedir(dir);
}

// The file keeps the mode of the one it replaces, or gets the mode a
// newly created file would have.
static mode_t config_mode(int dir)
{
    struct stat st;
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    if (::fstatat(dir, file_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    // The mask can be read here only by setting it, so it is put back at once. A mask of 022 gives
    // mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The nine lines; false when a write fails.
static bool write_config_text(int fd, const config_record &record)
{
    char text[512];
    std::snprintf(text, sizeof text, config_header, product_version);
    std::size_t n = std::strlen(text);
    // Printing starts on the terminator of the header text. An index outside its table prints as
    // an empty line, so the later lines keep their places.
    std::snprintf(text + n, sizeof text - n, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n",
                  record.reserved_text,
                  device_keyword(pointing_table, table_sizes.pointing, record.pointing_device),
                  port_name(record.pointing_port),
                  device_keyword(plotter_table, table_sizes.plotter, record.plotter),
                  port_name(record.plotter_port),
                  device_keyword(third_device_table, table_sizes.third_device, record.third_device),
                  port_name(record.third_port),
                  device_keyword(display_table, table_sizes.display, record.display));
    return write_all(fd, text, std::strlen(text));
}

static SaveResult write_config_in(int dir, const config_record &record)
{
    PrivateNames names;
    // The process id keeps the names of two runs apart, in the form is_private_name recognises.
    std::snprintf(names.prefix, sizeof names.prefix, "%s%d-", private_prefix,
                  static_cast<int>(::getpid()));
    PrivateFile file;
    // The file starts out open to its owner alone and gets its final mode through the descriptor,
    // before any text is in it.
    if (!file.create(dir, names, 0600))
        return SaveResult::cannot_open;
    ::fchmod(file.fd(), config_mode(dir));
    if (!write_config_text(file.fd(), record))
        return SaveResult::cannot_write;
    switch (file.commit(file_name, true)) {
    case CommitResult::committed:
        return SaveResult::saved;
    case CommitResult::write_failed:
        return SaveResult::cannot_write;
    case CommitResult::name_failed:
        break;
    }
    return SaveResult::cannot_open;
}

SaveResult write_config(const config_record &record)
{
    // config_mode and the private file get this one descriptor, so both work in the same directory
    // even if its path is renamed meanwhile.
    int dir = hold_directory(config_dir());
    if (dir < 0)
        return SaveResult::cannot_open;
    SaveResult result = write_config_in(dir, record);
    ::close(dir);
    return result;
}
