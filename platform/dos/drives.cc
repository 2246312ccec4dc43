// The DOS drive table (drives.h): the drive variables read at every access,
// the current drive and directories kept for the process, and the state
// handed down to a child and taken up again at its start.
#include "drives.h"

#include <array>
#include <cstdlib>
#include <unistd.h>

extern char **environ;

namespace {

struct DosState {
    bool started = false;
    int drive = 2;
    std::array<DosNames, dos_drive_count> current;
    std::string start_directory;  // the host's working directory at start
};

DosState dos;

void ensure_started()
{
    if (!dos.started)
        dos_start();
}

bool any_drive_variable()
{
    for (int d = 0; d < dos_drive_count; d++) {
        const char *value = std::getenv(dos_drive_variable(d, "DOS_DRIVE_").c_str());
        if (value && *value)
            return true;
    }
    return false;
}

bool valid_drive(int drive)
{
    return drive >= 0 && drive < dos_drive_count;
}

std::string working_directory()
{
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return "";
    std::string text = cwd;
    std::free(cwd);
    return text;
}

// The names of path below root, both real paths with path inside root.
DosNames names_below(const std::string &root, const std::string &path)
{
    DosNames names;
    std::string_view rest = std::string_view(path).substr(root.size());
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t end = rest.find('/', i);
        if (end == std::string_view::npos)
            end = rest.size();
        if (end > i)
            names.emplace_back(rest.substr(i, end - i));
        i = end + 1;
    }
    return names;
}

// A relative drive directory made absolute against our working directory,
// so that a child started elsewhere finds the same drives.
std::string absolute_root(const std::string &root)
{
    if (root.empty() || root[0] == '/')
        return root;
    return working_directory() + "/" + root;
}

// The drive a parent names in DOS_CURRENT_DRIVE, or -1.
int handed_down_drive()
{
    const char *value = std::getenv("DOS_CURRENT_DRIVE");
    if (!value || !value[0] || value[1])
        return -1;
    char letter = fold_letter(value[0]);
    int drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
    return dos_drive_root(drive).empty() ? -1 : drive;
}

void take_handed_down_directories()
{
    for (int d = 0; d < dos_drive_count; d++) {
        const char *value = std::getenv(dos_drive_variable(d, "DOS_CWD_").c_str());
        if (!value)
            continue;
        std::string_view text = value;
        int named;
        if (take_drive(text, named) && (named < 0 || named == d))
            dos.current[d] = join_dos_names({}, text);
    }
}

void start_from_working_directory()
{
    DosNames names;
    int drive = dos_drive_holding(host_real_path(dos.start_directory), names);
    if (drive >= 0) {
        dos.drive = drive;
        dos.current[drive] = names;
        return;
    }
    dos.drive = 2;
    if (!dos_drive_root(2).empty())
        return;
    for (int d = 0; d < dos_drive_count; d++) {
        if (!dos_drive_root(d).empty()) {
            dos.drive = d;
            return;
        }
    }
}

} // namespace

std::string dos_drive_variable(int drive, const char *prefix)
{
    return std::string(prefix) + static_cast<char>('A' + drive);
}

void dos_start()
{
    dos = DosState();
    dos.started = true;
    dos.start_directory = working_directory();
    take_handed_down_directories();
    int drive = handed_down_drive();
    if (drive >= 0)
        dos.drive = drive;
    else
        start_from_working_directory();
}

std::string dos_drive_root(int drive)
{
    if (!valid_drive(drive))
        return "";
    const char *value = std::getenv(dos_drive_variable(drive, "DOS_DRIVE_").c_str());
    if (value && *value)
        return value;
    if (drive == 2 && !any_drive_variable()) {
        ensure_started();
        return dos.start_directory;
    }
    return "";
}

int dos_get_drive()
{
    ensure_started();
    return dos.drive;
}

bool dos_set_drive(int drive)
{
    ensure_started();
    if (dos_drive_root(drive).empty())
        return false;
    dos.drive = drive;
    return true;
}

std::string dos_current_dir(int drive)
{
    ensure_started();
    if (!valid_drive(drive))
        return "\\";
    return dos_form(dos.current[drive]);
}

void dos_set_current_dir(int drive, const DosNames &names)
{
    ensure_started();
    if (valid_drive(drive))
        dos.current[drive] = names;
}

int dos_drive_holding(const std::string &path, DosNames &names)
{
    int best = -1;
    std::size_t best_length = 0;
    for (int d = 0; d < dos_drive_count; d++) {
        std::string root = dos_drive_root(d);
        if (root.empty())
            continue;
        std::string real = host_real_path(root);
        if (real.empty() || !path_inside(real, path))
            continue;
        if (best < 0 || real.size() > best_length) {
            best = d;
            best_length = real.size();
            names = names_below(real == "/" ? "" : real, path);
        }
    }
    return best;
}

std::vector<std::string> dos_child_environment()
{
    ensure_started();
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string_view entry = *e;
        if (entry.starts_with("DOS_CWD_") || entry.starts_with("DOS_CURRENT_DRIVE=") ||
            entry.starts_with("DOS_DRIVE_"))
            continue;
        env.emplace_back(entry);
    }
    for (int d = 0; d < dos_drive_count; d++) {
        std::string root = dos_drive_root(d);
        if (root.empty())
            continue;
        env.push_back(dos_drive_variable(d, "DOS_DRIVE_") + "=" + absolute_root(root));
        env.push_back(dos_drive_variable(d, "DOS_CWD_") + "=" + dos_form(dos.current[d]));
    }
    env.push_back(std::string("DOS_CURRENT_DRIVE=") + static_cast<char>('A' + dos.drive));
    return env;
}
