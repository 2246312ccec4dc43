#include "kvcfg.h"

#include "console.h"
#include "help.h"
#include "keybreak.h"
#include "options.h"
#include "output.h"
#include "progpath.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>


KvcfgState kvcfg;
static const char *program_name = "kvcfg";

static const char *const main_menu_items[] = {"Enter Kelvane", "Exit", "Configure Kelvane"};
static const char *const configuration_menu_items[] = {
    "Exit to Main Menu", "Show current configurations", "Configure video display"};

// ---- the file -------------------------------------------------------------

void clear_config(config_record &record)
{
    std::memset(record.reserved_text, ' ', 20);
    record.reserved_text[20] = '\0';
    reset_devices(record);
    record.display = 0;
}

[[noreturn]] static void save_failed(const char *format, int fd, const char *temporary)
{
    if (fd >= 0)
        ::close(fd);
    if (temporary)
        ::unlink(temporary);
    std::fprintf(stderr, format, cfg_path);
    std::fflush(console_out);
    std::exit(exit_leave);
}

static const char private_prefix[] = ".kelvane.cfg.";

// The directory beside the program, as a path that names it.
static const char *config_dir()
{
    return program_dir[0] ? program_dir : "/";
}

// A file opened with no name at all where the file system has them
// (O_TMPFILE), so that a kill during the writes leaves nothing behind;
// otherwise a private name made at once. name is empty for the first.
static int open_private_file(char *name, std::size_t size)
{
    name[0] = '\0';
    int fd = ::open(config_dir(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::snprintf(name, size, "%s/%sXXXXXX", program_dir, private_prefix);
    return ::mkstemp(name);
}

// Gives the unnamed file a private name beside the old one, to be renamed
// over it: a name that no one else holds.
static bool name_private_file(int fd, char *name, std::size_t size)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(::time(nullptr));
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[7];
        for (int i = 0; i < 6; i++) {
            seed = seed * 1103515245u + 12345u;
            suffix[i] = letters[(seed >> 16) % (sizeof letters - 1)];
        }
        suffix[6] = '\0';
        std::snprintf(name, size, "%s/%s%s", program_dir, private_prefix, suffix);
        if (::linkat(AT_FDCWD, link, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    name[0] = '\0';
    return false;
}

// A private file that a kill between naming it and the rename left behind.
// Only old ones go: a run beside this one may be between the two right now.
static void remove_leftover_private_files()
{
    DIR *dir = ::opendir(config_dir());
    if (!dir)
        return;
    time_t now = ::time(nullptr);
    while (struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, private_prefix, sizeof private_prefix - 1) != 0 ||
            std::strlen(name) != sizeof private_prefix - 1 + 6)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_mtime < now - 60)
            ::unlinkat(::dirfd(dir), name, 0);
    }
    ::closedir(dir);
}

// The file keeps the mode of the one it replaces, or gets the mode a
// newly created file would have.
static mode_t config_mode()
{
    struct stat st;
    if (::stat(cfg_path, &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The nine lines, written and synced; false when a write or fsync fails.
static bool write_config_text(int fd, const config_record &record)
{
    ::fchmod(fd, config_mode());
    char text[512];
    std::snprintf(text, sizeof text, config_header, product_version);
    std::size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n",
                  record.reserved_text,
                  device_keyword(pointing_table, table_sizes.pointing, record.pointing_device),
                  port_name(record.pointing_port),
                  device_keyword(plotter_table, table_sizes.plotter, record.plotter),
                  port_name(record.plotter_port),
                  device_keyword(third_device_table, table_sizes.third_device, record.third_device),
                  port_name(record.third_port),
                  device_keyword(display_table, table_sizes.display, record.display));
    return write_all(fd, text, std::strlen(text)) && ::fsync(fd) == 0;
}

// The new file is written where no name shows it, then named beside the
// old one and renamed into place, so a crash or a full disk never leaves
// it cut short, and a kill leaves the old file whole.
void save_config(const config_record &record)
{
    char temporary[sizeof program_dir + 24];
    int fd = open_private_file(temporary, sizeof temporary);
    if (fd < 0)
        save_failed("Error opening %s\n", -1, nullptr);
    const char *named = temporary[0] ? temporary : nullptr;
    if (!write_config_text(fd, record))
        save_failed("Error writing %s\n", fd, named);
    if (!named && !name_private_file(fd, temporary, sizeof temporary)) {
        // No /proc to name the unnamed file by: written again under a name.
        ::close(fd);
        std::snprintf(temporary, sizeof temporary, "%s/%sXXXXXX", program_dir, private_prefix);
        fd = ::mkstemp(temporary);
        if (fd < 0)
            save_failed("Error opening %s\n", -1, nullptr);
        if (!write_config_text(fd, record))
            save_failed("Error writing %s\n", fd, temporary);
    }
    named = temporary;
    if (::close(fd) != 0)
        save_failed("Error writing %s\n", -1, named);
    if (::rename(named, cfg_path) != 0)
        save_failed("Error opening %s\n", -1, named);
}

// ---- the dialogue ---------------------------------------------------------

// A number of at most two characters (a sign counts) after leading blanks.
static bool answer_number(const char *answer, int &number)
{
    return std::sscanf(answer, "%2d", &number) == 1;
}

int choose_from_menu(const char *const items[], int count)
{
    for (int i = 0; i < count; i++)
        std::fprintf(console_out, "% 2d.  %s\n", i, items[i]);
    for (;;) {
        std::fprintf(console_out, "\nEnter Selection<0>: ");
        char answer[80];
        read_answer(answer, sizeof answer);
        int number;
        if (!answer_number(answer, number))
            return 0;
        if (number >= 0 && number < count)
            return number;
        std::fprintf(console_out, "Invalid selection.\n");
    }
}

static void list_devices(const device_entry *table, int count)
{
    int first = 1;
    for (int i = 1; i <= count; i++) {
        if (i - first >= 21) {
            std::fprintf(console_out, "\n-- Press ENTER for more. --");
            first = i;
            read_pause();
            clear_screen();
        }
        std::fprintf(console_out, "% 2d.  %s\n", i, table[i - 1].label);
    }
}

int choose_device(const device_entry *table, int count, int default_number)
{
    if (default_number < 1)
        default_number = 1;
    list_devices(table, count);
    for (;;) {
        std::fprintf(console_out, "\nSelect device # or ? to repeat list<%d>: ", default_number);
        char answer[80];
        read_answer(answer, sizeof answer);
        if (answer[0] == '?') {
            list_devices(table, count);
            continue;
        }
        int number;
        if (!answer_number(answer, number))
            return default_number - 1;
        if (number >= 1 && number <= count)
            return number - 1;
        std::fprintf(console_out, "Invalid selection.\n");
    }
}

void choose_display()
{
    std::fprintf(console_out, "Available video displays:\n\n");
    int chosen = choose_device(display_table, table_sizes.display, kvcfg.current.display + 1);
    clear_screen();
    if (chosen != kvcfg.current.display) {
        kvcfg.current.display = static_cast<std::int16_t>(chosen);
        kvcfg.config_changed = 1;
    }
}

void keep_changes()
{
    if (!kvcfg.config_on_disk) {
        save_config(kvcfg.current);
        kvcfg.saved_record = kvcfg.current;
        kvcfg.config_on_disk = 1;
        return;
    }
    show_configuration(kvcfg.current);
    std::fprintf(console_out, "\nIf you answer N to the following question, all configuration");
    std::fprintf(console_out, "\nchanges you have made will be discarded.");
    std::fprintf(console_out, "\n\nKeep configuration changes?<Y> ");
    char answer[80];
    read_answer(answer, sizeof answer);
    clear_screen();
    const char *p = answer;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == 'N' || *p == 'n') {
        kvcfg.current = kvcfg.saved_record;
        return;
    }
    save_config(kvcfg.current);
    kvcfg.saved_record = kvcfg.current;
    kvcfg.config_on_disk = 1;
}

void configuration_menu()
{
    clear_screen();
    for (;;) {
        std::fprintf(console_out, "Configuration Menu\n\n");
        int choice = choose_from_menu(configuration_menu_items, static_cast<int>(std::size(configuration_menu_items)));
        clear_screen();
        switch (choice) {
        case 0:
            if (kvcfg.config_changed) {
                keep_changes();
                kvcfg.config_changed = 0;
            }
            return;
        case 1:
            show_configuration(kvcfg.current);
            break;
        case 2:
            choose_display();
            break;
        }
    }
}

[[noreturn]] static void output_failed()
{
    std::fprintf(stderr, "%s: error writing output\n", program_name);
    std::exit(exit_leave);
}

// Menus that never reached the screen make no dialogue: a failed write to
// the console fails the run, whatever was chosen.
[[noreturn]] static void end_program(int status)
{
    if (std::fflush(console_out) != 0 || std::ferror(console_out))
        output_failed();
    std::exit(status);
}

void main_menu()
{
    for (;;) {
        std::fprintf(console_out, "Main Menu\n\n");
        int choice = choose_from_menu(main_menu_items, static_cast<int>(std::size(main_menu_items)));
        clear_screen();
        switch (choice) {
        case 0:
            clear_screen();
            end_program(exit_enter_modeller);
        case 1:
            std::fprintf(console_out, "Ending Session.\n");
            end_program(exit_leave);
        case 2:
            configuration_menu();
            break;
        }
    }
}

void first_configuration()
{
    clear_screen();
    choose_display();
    show_banner(kvcfg.version);
    show_configuration(kvcfg.current);
    std::fprintf(console_out, "\n-- Press ENTER to continue --");
    read_pause();
    configuration_menu();
    main_menu();
}

// A run that began without a valid file loses the file on a break, even
// one it wrote itself: the configuration was never completed.
void on_break()
{
    if (!kvcfg.started_configured) {
        std::fprintf(console_out, "\n\nInitial Configuration must be completed before Kelvane\n");
        std::fprintf(console_out, "can execute.\n");
        ::unlink(cfg_path);
    }
    std::fprintf(console_out, "\nEnding Session.\n");
    end_program(exit_leave);
}

// ---- start-up -------------------------------------------------------------

static const char help_text[] =
    "usage: kvcfg -v version\n"
    "Makes sure a valid kelvane.cfg lies beside the program and lets the user\n"
    "choose the video display through menus on standard input and output.\n"
    "\n"
    "  -v version   the version text the banner shows\n"
    "\n"
    "Exit status: 0 the user chose to enter the modeller, 1 anything else\n"
    "(Exit, Ctrl-C, end of input, a usage error, a file that cannot be written).\n";

[[noreturn]] static void usage(const char *program)
{
    std::fprintf(stderr, "usage: %s -v version\n", program);
    std::exit(exit_leave);
}

[[noreturn]] static void start_unconfigured(int loaded)
{
    kvcfg.config_changed = 1;
    ::unlink(cfg_path);
    if (loaded < 0) {
        std::fprintf(console_out, "Kelvane has not been configured.  You must specify\n");
        std::fprintf(console_out, "the devices to which Kelvane will interface.\n\n");
    } else {
        std::fprintf(console_out, "Kelvane is not properly configured.  You must\n");
        std::fprintf(console_out, "specify the devices to which Kelvane will interface\n");
        std::fprintf(console_out, "before proceeding.\n\n");
    }
    std::fprintf(console_out, "-- Press ENTER to continue --\n\n");
    read_pause();
    clear_screen();
    first_configuration();
}

// The file beside the program, wherever it was started from.
static void find_config_file(int argc, char *argv[])
{
    char program[4096];
    program_path(argc > 0 ? argv[0] : "kvcfg", program, sizeof program);
    make_paths(program);
    if (argc > 0)
        program_name = argv[0];
}

static void scan_options(int argc, char *argv[])
{
    if (argc < 2)
        usage(program_name);
    int errors = 0;
    for (int c; (c = next_option(argc, argv, "v:")) != -1;) {
        if (c == 'v')
            kvcfg.version = option_argument;
        else
            errors++;
    }
    if (errors)
        usage(program_name);
}

// A closed standard output would lend its number to kelvane.cfg.
static void check_console()
{
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0)
        output_failed();
}

[[noreturn]] static void start_configured()
{
    kvcfg.started_configured = 1;
    kvcfg.config_on_disk = 1;
    kvcfg.saved_record = kvcfg.current;
    clear_screen();
    main_menu();
}

void kvcfg_main(int argc, char *argv[])
{
    answer_help_or_version(argc, argv, "kvcfg", help_text);
    find_config_file(argc, argv);
    scan_options(argc, argv);
    check_console();
    hold_keyboard_break();
    remove_leftover_private_files();
    clear_config(kvcfg.current);
    int loaded = load_config(kvcfg.current, true);
    if (loaded == 1)
        start_configured();
    start_unconfigured(loaded);
}
