#include "kvcfg.h"

#include "help.h"
#include "options.h"
#include "progpath.h"
#include "terminal.h"
#include "version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>


KvcfgState kvcfg;
static const char *program_name = "kvcfg";

static const char *const main_menu_items[] = {"Enter Kelvane", "Exit", "Configure Kelvane"};
static const char *const configuration_menu_items[] = {
    "Exit to Main Menu", "Show current configurations", "Configure video display"};

// ---- the console ----------------------------------------------------------

static int input_fd = 0;
static unsigned char input_buffer[4096];
static std::size_t input_position = 0;
static std::size_t input_length = 0;
static bool input_ended = false;

static volatile sig_atomic_t break_seen = 0;
static bool break_installed = false;
static sigset_t waiting_mask; // the mask while waiting: the break let through

static void note_break(int)
{
    break_seen = 1;
}

// The break is blocked except while waiting for input, so it is noticed
// there and nowhere else: a save in progress always finishes.
void install_break_handler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_break;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &waiting_mask);
    sigdelset(&waiting_mask, SIGINT);
    break_installed = true;
}

void set_console_input(int fd)
{
    input_fd = fd;
    input_position = input_length = 0;
    input_ended = false;
}

static bool break_pending()
{
    if (break_seen)
        return true;
    if (!break_installed)
        return false;
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGINT);
}

// One byte of input, or -1 at its end. Waiting lets the break in.
static int input_byte()
{
    std::fflush(console_out);
    for (;;) {
        if (break_pending())
            on_break();
        if (input_position < input_length)
            return input_buffer[input_position++];
        if (input_ended)
            return -1;
        if (break_installed) {
            struct pollfd fds = {input_fd, POLLIN, 0};
            if (ppoll(&fds, 1, nullptr, &waiting_mask) < 0 && errno == EINTR)
                continue;
        }
        ssize_t n = ::read(input_fd, input_buffer, sizeof input_buffer);
        if (n > 0) {
            input_position = 0;
            input_length = static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            input_ended = true;
        }
    }
}

// At most size - 1 characters of a line; the rest of the line is dropped.
void read_answer(char *answer, std::size_t size)
{
    std::size_t n = 0;
    int c = input_byte();
    if (c < 0)
        on_break();
    while (c >= 0 && c != '\n') {
        if (n + 1 < size)
            answer[n++] = static_cast<char>(c);
        c = input_byte();
    }
    answer[n] = '\0';
}

int read_pause()
{
    int c = input_byte();
    if (c < 0)
        on_break();
    return c;
}

void clear_screen()
{
    if (console_out == stdout)
        write_clear_sequence();
}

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

static bool write_text(int fd, const char *text)
{
    std::size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The new file is written under a private name beside the old one and
// renamed into place, so a crash or a full disk never leaves it cut short.
void save_config(const config_record &record)
{
    char temporary[sizeof program_dir + 24];
    std::snprintf(temporary, sizeof temporary, "%s/.kelvane.cfg.XXXXXX", program_dir);
    int fd = ::mkstemp(temporary);
    if (fd < 0)
        save_failed("Error opening %s\n", -1, nullptr);

    // The file keeps the mode of the one it replaces, or gets the mode a
    // newly created file would have.
    mode_t mode;
    struct stat st;
    if (::stat(cfg_path, &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);

    char text[512];
    int n = std::snprintf(text, sizeof text, config_header, product_version);
    n += std::snprintf(text + n, sizeof text - n, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n",
                       record.reserved_text,
                       device_keyword(pointing_table, table_sizes.pointing, record.pointing_device),
                       port_name(record.pointing_port),
                       device_keyword(plotter_table, table_sizes.plotter, record.plotter),
                       port_name(record.plotter_port),
                       device_keyword(third_device_table, table_sizes.third_device, record.third_device),
                       port_name(record.third_port),
                       device_keyword(display_table, table_sizes.display, record.display));
    if (!write_text(fd, text) || ::fsync(fd) != 0)
        save_failed("Error writing %s\n", fd, temporary);
    if (::close(fd) != 0)
        save_failed("Error writing %s\n", -1, temporary);
    if (::rename(temporary, cfg_path) != 0)
        save_failed("Error opening %s\n", -1, temporary);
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
        int choice = choose_from_menu(configuration_menu_items, 3);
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
        int choice = choose_from_menu(main_menu_items, 3);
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

static void usage(const char *program)
{
    std::fprintf(stderr, "usage: %s -v version\n", program);
    std::exit(exit_leave);
}

static void start_unconfigured(int loaded)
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

static const char help_text[] =
    "usage: kvcfg -v version\n"
    "Makes sure a valid kelvane.cfg lies beside the program and lets the user\n"
    "choose the video display through menus on standard input and output.\n"
    "\n"
    "  -v version   the version text the banner shows\n"
    "\n"
    "Exit status: 0 the user chose to enter the modeller, 1 anything else\n"
    "(Exit, Ctrl-C, end of input, a usage error, a file that cannot be written).\n";

int kvcfg_main(int argc, char *argv[])
{
    answer_help_or_version(argc, argv, "kvcfg", help_text);
    char program[4096];
    program_path(argc > 0 ? argv[0] : "kvcfg", program, sizeof program);
    make_paths(program);
    if (argc > 0)
        program_name = argv[0];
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
    // A closed standard output would lend its number to kelvane.cfg.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0)
        output_failed();

    install_break_handler();
    clear_config(kvcfg.current);
    int loaded = load_config(kvcfg.current, true);
    if (loaded == 1) {
        kvcfg.started_configured = 1;
        kvcfg.config_on_disk = 1;
        kvcfg.saved_record = kvcfg.current;
        clear_screen();
        main_menu();
    }
    start_unconfigured(loaded);
    return exit_leave;
}
