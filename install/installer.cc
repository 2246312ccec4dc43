// install: copies the package from its five disks onto a hard disk, in one
// framed window.
//
// The disks, read from the source drive (the installer's own drive):
//   disk 1  the programs, INSTALL.EXE and \HELP   -> product dir, product dir\HELP
//   disk 2  Kelvane process files                 -> product dir
//   disk 3  Halvern process files                 -> product dir
//   disk 4  \SAMP_IA \SAMP_SA \LIB \INCLUDE\API   -> the same below the API dir
//   disk 5  sample parts                          -> the sample parts dir, NAME.PRD
// Every copy is a COPY run by the command interpreter into the current
// directory, so each step first makes its target current.
#include "installer.h"

#include "endrun.h"
#include "disks.h"
#include "dos.h"
#include "output.h"
#include "product.h"
#include "screen.h"
#include "screen_design.h"
#include "window.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

InstallState install_state;

namespace {

constexpr const char *version_text = kelvane_version;
const char revision_letter = ' ';

struct ErrorEntry {
    int code;
    const char *message;
};

const ErrorEntry error_table[] = {
    {error_help_dir, "Unable to create \\HELP directory"},
    {error_copy_files, "Unable to copy Kelvane Files"},
    {error_copy_help, "Unable to copy Kelvane Help Files"},
    {error_copy_api, "Unable to copy API Files"},
    {error_copy_samples, "Unable to copy Sample Part Files"},
    {error_api_subdir, "Unable to create an API subdirectory"},
};

// Disk 4: each subdirectory of the API directory and the copy into it.
// INCLUDE itself receives nothing.
struct ApiStep {
    const char *suffix;
    const char *command;
};

const ApiStep api_steps[] = {
    {"\\SAMP_IA", "COPY %c:\\SAMP_IA\\*.*>NUL"},
    {"\\SAMP_SA", "COPY %c:\\SAMP_SA\\*.*>NUL"},
    {"\\LIB", "COPY %c:\\LIB\\*.*>NUL"},
    {"\\INCLUDE", nullptr},
    {"\\INCLUDE\\API", "COPY %c:\\INCLUDE\\API\\*.*>NUL"},
};

// Disks copied whole from the source drive's current directory into one
// directory of the installation.
struct WholeDisk {
    int number;
    const char *prompt;
    const char *status;
    const char *(*target)();
    int error;
};

const char *product_target()
{
    return install_state.product_dir;
}

const char *samples_target()
{
    return install_state.samples_dir;
}

const WholeDisk disk2 = {2, "Insert Disk 2: Kelvane Process and Press Enter.",
                         "Installing Disk 2: Kelvane Process...", product_target, error_copy_files};
const WholeDisk disk3 = {3, "Insert Disk 3: Halvern Process and Press Enter.",
                         "Installing Disk 3: Halvern Process...", product_target, error_copy_files};
const WholeDisk disk5 = {5, "Insert Disk 5: Sample Parts and Press Enter.",
                         "Installing Disk 5: Sample Parts...", samples_target, error_copy_samples};

// Every text fits its buffer (see InstallState); one that did not would be
// cut, never overrun.
__attribute__((format(printf, 3, 4))) void set_text(char *text, std::size_t size,
                                                    const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, size, format, args);
    va_end(args);
}

void upper_case(char *text)
{
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

void append_text(char *text, std::size_t size, const char *tail)
{
    std::size_t length = std::strlen(text);
    if (length < size)
        std::snprintf(text + length, size - length, "%s", tail);
}

// Makes the drive of a completed path current, then its directory: a COPY
// without a target copies there. A path that names no drive letter leaves
// the current drive alone. The directory change's result is not checked:
// each target was made and entered before.
void enter_target(const char *path)
{
    if (path[0] >= 'A' && path[0] <= 'Z')
        dos_set_drive(path[0] - 'A');
    dos_chdir(path);
}

// Makes the directory (one that exists already will do) and changes to
// it; returns the change's result.
int make_and_enter(const char *path)
{
    dos_mkdir(path);
    return dos_chdir(path);
}

void make_and_enter_or_abort(const char *path, int error)
{
    if (make_and_enter(path) != 0)
        abort_install(error);
}

void show_status(const char *text)
{
    char line[status_width + 1];
    format_status(line, sizeof line, text);
    print_at_colour(status_row, prompt_column, colour_status, "%s", line);
}

// Which disk is in the source drive, as its label names it: 0 for a disk
// without a label (made by hand), -1 for an empty drive.
int disk_in_drive()
{
    int drive = install_state.source_drive - 'A';
    if (dos_drive_empty(drive))
        return -1;
    int number = 0;
    char rest;
    std::string label = dos_volume_label(drive);
    if (std::sscanf(label.c_str(), "KELVANE DISK %d%c", &number, &rest) != 1 || number < 1)
        return 0;
    return number;
}

// The prompt until the disk asked for is in the drive: the disk changer,
// where the drive has one, inserts it as Enter is pressed; another disk's
// label, or no disk at all, is said and the prompt comes again.
void disk_prompt(int disk, const char *text)
{
    InstallState &s = install_state;
    for (;;) {
        attention_beep();
        show_status(text);
        wait_for_enter();
        dos_insert_disk(s.source_drive - 'A', disk);
        int found = disk_in_drive();
        clear_area(s.main_window, colour_window, message_row, message_area_column, 1,
                   message_area_columns);
        if (found == 0 || found == disk)
            return;
        if (found < 0)
            print_at_colour(message_row, prompt_column, colour_answer, "Drive %c is empty.",
                            s.source_drive);
        else
            print_at_colour(message_row, prompt_column, colour_answer,
                            "The disk in drive %c is Disk %d.", s.source_drive, found);
    }
}

void copy_step(const char *command, int code)
{
    char command_line[38 + 1];
    set_text(command_line, sizeof command_line, command, install_state.source_drive);
    if (dos_run_command(command_line) != 0)
        abort_install(code);
}

// A path built from a directory asked for: the longest, the API
// directory's \INCLUDE\API, takes 54 characters.
using DefaultPath = char[54 + 1];

// Asks for a directory on the row until one can be made and entered; the
// sample parts directory drops a typed extension and gets ".PRD".
void ask_directory(int row, const char *default_text, char *target, std::size_t size,
                   bool sample_parts)
{
    InstallState &s = install_state;
    for (;;) {
        edit_field(s.main_window, row, field_column, field_width, target, size, default_text);
        if (!target[0])
            set_text(target, size, "%s", default_text);
        upper_case(target);
        complete_path(target, size, s.default_drive);
        if (sample_parts) {
            cut_last_extension(target);
            clear_area(s.main_window, colour_window, row, field_column, 1, field_width);
        }
        print_at_colour(row, field_column, colour_answer, "%s", target);
        if (sample_parts)
            append_text(target, size, ".PRD");
        if (make_and_enter(target) == 0)
            return;
        print_at_colour(message_row, prompt_column, colour_answer,
                        "Cannot make directory %s. Please re-enter.", target);
        press_any_key();
        clear_area(s.main_window, colour_window, message_row, message_area_column,
                   message_area_rows, message_area_columns);
    }
}

bool ask_yes_no(int row, const char *question)
{
    print_at(row, prompt_column, "%s", question);
    char answer[3 + 1];
    do {
        edit_field(install_state.main_window, row, answer_column, answer_width, answer,
                   sizeof answer, "");
        upper_case(answer);
        print_at_colour(row, answer_column, colour_answer, "%s", answer);
    } while (answer[0] != 'Y' && answer[0] != 'N');
    return answer[0] == 'Y';
}

void install_disk1()
{
    InstallState &s = install_state;
    show_status("Installing Kelvane. Please wait...");
    enter_target(s.product_dir);
    copy_step("COPY %c:*.*>NUL", error_copy_files);
    // The copy brought the installer along; it has no place in the product.
    if (dos_file_exists("INSTALL.EXE")) {
        dos_run_command("DEL INSTALL.EXE>NUL");
    }
    show_status("Installing Kelvane Help Files. Please wait...");
    dos_chdir(s.help_dir);
    copy_step("COPY %c:\\HELP\\*.*>NUL", error_copy_help);
}

void install_whole_disk(const WholeDisk &disk)
{
    disk_prompt(disk.number, disk.prompt);
    show_status(disk.status);
    enter_target(disk.target());
    copy_step("COPY %c:*.*>NUL", disk.error);
}

void install_disk4()
{
    InstallState &s = install_state;
    disk_prompt(4, "Insert Disk 4: API and Press Enter.");
    show_status("Installing Disk 4: API...");
    enter_target(s.api_dir);
    for (const ApiStep &step : api_steps) {
        DefaultPath path;
        set_text(path, sizeof path, "%s%s", s.api_dir, step.suffix);
        make_and_enter_or_abort(path, error_api_subdir);
        if (step.command)
            copy_step(step.command, error_copy_api);
    }
}

// The kit cannot go on, said on standard error: a terminal that cannot
// show the window is refused before anything is drawn; without a keyboard
// the run ends as a break does.
void report_kit_trouble(KitTrouble trouble, const char *what)
{
    if (trouble == kit_no_terminal) {
        std::fprintf(stderr, "%s: cannot use the terminal: %s\n", program_invocation_short_name,
                     what);
        end_run(install_failed);
    }
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    install_break();
}

} // namespace

// The message of an error code, or null for a code outside the table.
static const char *error_message(int code)
{
    for (const ErrorEntry &e : error_table)
        if (e.code == code)
            return e.message;
    return nullptr;
}

void format_title(char *title, std::size_t size)
{
    std::snprintf(title, size, "\xCD\xCD\xCD Kelvane Installation Program    Version %s%c   Brennick, Inc. ",
                  version_text, revision_letter);
}

void format_status(char *line, std::size_t size, const char *text)
{
    std::snprintf(line, size, "%-*.*s", status_width, status_width, text);
}

void complete_path(char *path, std::size_t size, char default_drive)
{
    if (!path[0])
        return;
    char scratch[128];
    if (path[1] == ':' && path[2] != '\\')
        std::snprintf(scratch, sizeof scratch, "%c:\\%s", path[0], path + 2);
    else if (path[1] != ':')
        std::snprintf(scratch, sizeof scratch, path[0] == '\\' ? "%c:%s" : "%c:\\%s",
                      default_drive, path);
    else
        std::snprintf(scratch, sizeof scratch, "%s", path);
    std::size_t length = std::strlen(scratch);
    if (scratch[length - 1] == '\\')
        scratch[--length] = '\0';
    if (length == 2)
        std::snprintf(scratch + 2, sizeof scratch - 2, "\\");
    std::snprintf(path, size, "%s", scratch);
}

void cut_last_extension(char *path)
{
    char *last = std::strrchr(path, '\\');
    char *dot = std::strchr(last ? last : path, '.');
    if (dot)
        *dot = '\0';
}

void start_up(const char *argv0)
{
    InstallState &s = install_state;
    char title[80];
    format_title(title, sizeof title);
    set_trouble_report(report_kit_trouble);
    s.main_window = open_window(window_rows, window_columns, colour_window, colour_frame,
                                double_frame, title);
    window_keep_rows(s.main_window, rows_in_use);
    set_break_handler(install_break);
    set_break_checking(true);
    set_break_in_fields(true);

    s.default_drive = static_cast<char>('A' + dos_get_drive());
    std::string own_path = dos_program_path(argv0);
    s.source_drive = own_path.size() >= 2 && own_path[1] == ':' ? own_path[0] : s.default_drive;
    // A floppy is no place for the product: the default goes to C.
    if (s.default_drive < 'C') {
        dos_set_drive(2);
        s.default_drive = 'C';
    }
}

void ask_product_directory()
{
    InstallState &s = install_state;
    print_at(product_row, prompt_column, "Desired Kelvane Directory:");
    DefaultPath default_text;
    set_text(default_text, sizeof default_text, "%c:\\KELVANE", s.default_drive);
    ask_directory(product_row, default_text, s.product_dir, sizeof s.product_dir, false);
    set_text(s.help_dir, sizeof s.help_dir, "%s\\HELP", s.product_dir);
    make_and_enter_or_abort(s.help_dir, error_help_dir);
}

// An optional part: the question, and after a yes its directory asked on
// the same row, the default below the product directory. A no leaves the
// question and its answer standing.
static std::int16_t ask_optional_directory(int row, const char *question, const char *prompt,
                                           const char *suffix, char *target, std::size_t size,
                                           bool sample_parts)
{
    InstallState &s = install_state;
    if (!ask_yes_no(row, question))
        return 0;
    clear_area(s.main_window, colour_window, row, prompt_column, 1, question_columns);
    print_at(row, prompt_column, "%s", prompt);
    DefaultPath default_text;
    set_text(default_text, sizeof default_text, "%s%s", s.product_dir, suffix);
    ask_directory(row, default_text, target, size, sample_parts);
    return 1;
}

void ask_api_software()
{
    InstallState &s = install_state;
    s.api_wanted = ask_optional_directory(api_row, "Do you wish to install the API Software <Y/N> ?",
                                          "Desired API Directory:", "\\API", s.api_dir,
                                          sizeof s.api_dir, false);
}

void ask_sample_parts()
{
    InstallState &s = install_state;
    s.samples_wanted = ask_optional_directory(
        samples_row, "Do you wish to install the Sample Parts <Y/N> ?",
        "Desired Sample Parts Directory:", "\\SAMPLE", s.samples_dir, sizeof s.samples_dir, true);
}

void install_disks()
{
    install_disk1();
    install_whole_disk(disk2);
    install_whole_disk(disk3);
    if (install_state.api_wanted)
        install_disk4();
    if (install_state.samples_wanted)
        install_whole_disk(disk5);
}

// kvinstall names the start script after the last line, which names it
// as DOS would: the file KVINSTALL_REPORT names (in kvinstall's private
// work folder) is given the script's host path.
void report_start_script()
{
    const char *report = std::getenv("KVINSTALL_REPORT");
    HostPath script;
    if (!report || !*report ||
        !dos_resolve(std::string(install_state.product_dir) + "\\KELVANE", script) ||
        !script.exists)
        return;
    int fd = ::open(report, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = script.host + "\n";
    write_all(fd, line.data(), line.size());
    ::close(fd);
}

void complete_installation()
{
    InstallState &s = install_state;
    attention_beep();
    show_status("Installation complete, press any key to exit...");
    flush_keyboard();
    read_prompt_key();
    enter_target(s.product_dir);
    restore_screen();
    if (std::fputs("Installation complete, type KELVANE to run Kelvane.\n", stdout) == EOF
        || std::fflush(stdout) != 0)
        end_run(install_failed);
    report_start_script();
    end_run(install_ok);
}

void abort_install(int code)
{
    const char *message = error_message(code);
    print_at_colour(error_row, prompt_column, colour_answer, "%s", message ? message : "");
    print_at_colour(key_row, prompt_column, colour_answer,
                    "Installation aborted.  Press any key to exit...");
    flush_keyboard();
    read_prompt_key();
    dos_chdir("\\");
    restore_screen();
    end_run(install_failed);
}

void install_break()
{
    restore_screen();
    std::fputs("Kelvane installation aborted.\n", stdout);
    std::fflush(stdout);
    end_run(install_failed);
}
