// kvcfg: the menus and screens on the console, the keyboard break, and the
// start-up that chooses between a first configuration and the main menu.
#include "kvcfg.h"

#include "endrun.h"
#include "console.h"
#include "help.h"
#include "keybreak.h"
#include "options.h"
#include "output.h"
#include "progpath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

// Loads the configuration and runs the dialogue that changes it. A valid file leads straight to
// the main menu; anything else is unlinked and the user is taken through a first configuration.
// The screens change kvcfg.current, while saved_record holds the state to return to when changes
// are discarded. config_changed asks for a save on leaving the configuration menu, and
// config_on_disk decides whether the user is asked first. A break noticed at a wait for input
// enters kvcfg_break, which also ends the run.
KvcfgState kvcfg;
static const char *program_name = "kvcfg";

// An item's position is both the number the user types and the case in main_menu, so the two must
// be reordered together. The configuration menu follows the same rule.
static const char *const main_menu_items[] = {"Enter Kelvane", "Exit", "Configure Kelvane"};
static const char *const configuration_menu_items[] = {
    "Exit to Main Menu", "Show current configurations", "Configure video display"};

// ---- the save and the screens ---------------------------------------------

void save_config(const config_record &record)
{
    // A failed save ends the run here, so callers may mark the record as saved right after the
    // call.
    SaveResult result = write_config(record);
    if (result == SaveResult::saved)
        return;
    const char *format =
        result == SaveResult::cannot_open ? "Error opening %s\n" : "Error writing %s\n";
    std::fprintf(stderr, format, cfg_path);
    end_run(exit_leave);
}

static void show_banner(const char *version)
{
    std::fprintf(console_out, "\n\n\n\nKelvane\n");
    std::fprintf(console_out, "Version %s%c\n", version, ' ');
    std::fprintf(console_out, "Solid modelling for the personal computer\n");
    std::fprintf(console_out, "Copyright (c) Brennick, Inc.  All rights reserved.\n");
    std::fprintf(console_out, "\n\n\n");
}

static void show_configuration(const config_record &record)
{
    std::fprintf(console_out, "\nCurrent Kelvane Configuration\n\n");
    std::fprintf(console_out, "Video display:     %s\n",
                 device_label(display_table, table_sizes.display, record.display));
}

// ---- the dialogue ---------------------------------------------------------

// A number of at most two characters (a sign counts) after leading blanks.
static bool answer_number(const char *answer, int &number)
{
    // The width of 2 cuts longer input: 123 gives 12 and -12 gives -1. Empty text or a word gives
    // false, which the callers take as the default.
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
        // A bare ENTER or a word selects item 0, the default in the prompt; just a number out of
        // range brings the question back.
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
        // With first at 1, the difference reaches 21 at i = 22, so rows 1 to 21 fill one screen
        // and row 22 opens the next.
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
    // A display that failed to load is -1 in the record and arrives here as 0, which is no number
    // in the list.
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
        // The list counts from 1 and the table from 0, so a default of 2 returns row 1.
        if (!answer_number(answer, number))
            return default_number - 1;
        if (number >= 1 && number <= count)
            return number - 1;
        std::fprintf(console_out, "Invalid selection.\n");
    }
}

static void choose_display()
{
    std::fprintf(console_out, "Available video displays:\n\n");
    int chosen = choose_device(display_table, table_sizes.display, kvcfg.current.display + 1);
    clear_screen();
    // Choosing the display already set is no change, so ENTER at the prompt does not by itself
    // bring up the question about keeping changes.
    if (chosen != kvcfg.current.display) {
        kvcfg.current.display = static_cast<std::int16_t>(chosen);
        kvcfg.config_changed = 1;
    }
}

static void keep_changes()
{
    // Without a file on disk there is no earlier state to return to, so the record is saved
    // without asking.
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
    // Only N or n after leading blanks discards the changes; an empty answer or any other text
    // keeps them, as the <Y> in the prompt says.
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

static void configuration_menu()
{
    clear_screen();
    for (;;) {
        std::fprintf(console_out, "Configuration Menu\n\n");
        int choice = choose_from_menu(configuration_menu_items,
                                      static_cast<int>(std::size(configuration_menu_items)));
        clear_screen();
        switch (choice) {
        case 0:
            if (kvcfg.config_changed) {
                keep_changes();
                // Saved or discarded, current now equals saved_record, so nothing is left to ask
                // about on the next visit.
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

[[noreturn]] static void output_failed(int error)
{
    std::fprintf(stderr, "%s: error writing output: %s\n", program_name,
                 std::strerror(error));
    end_run(exit_leave);
}

// Menus that never reached the screen make no dialogue: a failed write to
// the console fails the run, whatever was chosen.
[[noreturn]] static void end_program(int status)
{
    // The flush brings out failures of text still buffered, and ferror those of earlier writes.
    // The error noted at the first failed flush is preferred, since errno may by now belong to
    // another call.
    if (std::fflush(console_out) != 0 || std::ferror(console_out))
        output_failed(console_output_error() ? console_output_error() : errno);
    end_run(status);
}

[[noreturn]] static void main_menu()
{
    for (;;) {
        std::fprintf(console_out, "Main Menu\n\n");
        // The result is 0, 1 or 2. The first two end the run, so just the configuration menu comes
        // back round the loop, and a bare ENTER enters the modeller.
        int choice =
            choose_from_menu(main_menu_items, static_cast<int>(std::size(main_menu_items)));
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

[[noreturn]] static void first_configuration()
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
void kvcfg_break()
{
    if (!kvcfg.started_configured) {
        std::fprintf(console_out, "\n\nInitial Configuration must be completed before Kelvane\n");
        std::fprintf(console_out, "can execute.\n");
        ::unlink(cfg_path);
    }
    // The message is written before end_program, whose flush then covers it and turns a failed
    // write into an error.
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
    end_run(exit_leave);
}

[[noreturn]] static void start_unconfigured(int loaded)
{
    // Set before any choice is made, so leaving the configuration menu writes a file even when the
    // user accepts the suggested display, which choose_display does not count as a change.
    kvcfg.config_changed = 1;
    ::unlink(cfg_path);
    // A negative result means the file could not be opened, 0 that it was read and refused. Only
    // the wording differs; the steps after it are the same.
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
    // A program may be started with no arguments at all, not even its name, so a fixed name stands
    // in for argv[0].
    program_path(argc > 0 ? argv[0] : "kvcfg", program, sizeof program);
    make_paths(program);
    if (argc > 0)
        program_name = argv[0];
}

static void scan_options(int argc, char *argv[])
{
    if (argc < 2)
        usage(program_name);
    // Bad options are counted and the scan goes on to its end, so the usage line is printed once
    // however many there are.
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
    // Asking for the descriptor flags changes nothing and fails if the descriptor is closed.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0)
        output_failed(errno);
}

[[noreturn]] static void start_configured()
{
    kvcfg.started_configured = 1;
    kvcfg.config_on_disk = 1;
    // The loaded record becomes the state that an answer of N goes back to.
    kvcfg.saved_record = kvcfg.current;
    clear_screen();
    main_menu();
}

void kvcfg_main(int argc, char *argv[])
{
    answer_help_or_version(argc, argv, "kvcfg", help_text);
    // A save past the file-size limit fails as a full disk does.
    ignore_file_size_limit();
    // The paths must be known before the leftover files are removed and the file is loaded, and
    // program_name before scan_options can print a usage line.
    find_config_file(argc, argv);
    scan_options(argc, argv);
    check_console();
    // The action is in place before the first wait for input, where a break would otherwise just
    // end the run and leave an unfinished configuration behind.
    set_console_break(kvcfg_break);
    hold_keyboard_break();
    remove_leftover_private_files();
    // load_config changes the record only as far as it gets, so after a refusal the remaining
    // fields keep the values set here.
    clear_config(kvcfg.current);
    int loaded = load_config(kvcfg.current, true);
    // start_configured does not return, so the call after it is reached just for 0 and -1.
    if (loaded == 1)
        start_configured();
    start_unconfigured(loaded);
}
