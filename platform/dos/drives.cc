// The DOS drive table (drives.h): the drive variables, each drive's root
// held from the start, the current drive and directories kept for the
// process, and the state handed down to a child and taken up again at its
// start.
#include "drives.h"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the drive state of the process in two globals: dos holds the current drive and
// directories, held an open descriptor per drive root. dos_start resets both from the environment,
// falling back to the host's working directory, and the public calls that need this state run it
// on first use. Drive variables are read afresh on each query, and hold_root reopens a root once
// its variable's text has changed. dos_child_environment writes the same variables that dos_start
// reads, while dos_hand_down_roots lets the descriptors they number survive an exec.
extern char **environ;

namespace {

struct DosState {
    bool started = false;
    // Drives count from 0 for A, so 2 is C.
    int drive = 2;
    std::array<DosNames, dos_drive_count> current;
    std::string start_directory;  // the host's working directory at start
};

DosState dos;

// A drive's root as opened at the start, for the variable's text it was
// opened by: the root itself, or the folder holding the link the text
// names, with the link's name.
struct HeldRoot {
    // Set even when opening fails, so a missing root is not tried again until the variable's text
    // changes.
    bool tried = false;
    std::string text;
    int fd = -1;
    // Empty when fd is the root itself. Otherwise dos_open_drive looks this name up in fd at every
    // call, so a re-pointed link takes effect.
    std::string link;
};

std::array<HeldRoot, dos_drive_count> held;

void let_go(HeldRoot &h)
{
    if (h.fd >= 0)
        ::close(h.fd);
    // The reset puts fd back to -1, so a second call cannot close a number that has since been
    // given to another file.
    h = HeldRoot();
}

bool is_directory(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The root a parent handed down for the drive ("N", or "N/link"): false
// when it names no directory descriptor.
bool take_handed_down_root(int drive, HeldRoot &h)
{
    const char *value = std::getenv(dos_drive_variable(drive, "DOS_ROOT_FD_").c_str());
    // strtol would also take leading blanks or a sign, so the first character must be a digit.
    if (!value || *value < '0' || *value > '9')
        return false;
    char *end = nullptr;
    long fd = std::strtol(value, &end, 10);
    std::string link = *end == '/' ? end + 1 : "";
    // "7" and "7/dos" pass; "7x", "7/" and "7/a/b" do not. The upper limit is tested before the
    // cast, so an overlong number never gets cut down to some other descriptor.
    if ((*end != '\0' && *end != '/') ||
        (*end == '/' && (link.empty() || link.find('/') != std::string::npos)) || fd > 1 << 20 ||
        !is_directory(static_cast<int>(fd)))
        return false;
    // The descriptor is now ours to close. Close-on-exec goes back on, so programs started later
    // get it only after dos_hand_down_roots.
    h.fd = static_cast<int>(fd);
    h.link = link;
    ::fcntl(h.fd, F_SETFD, FD_CLOEXEC);
    return true;
}

void open_root(const std::string &text, HeldRoot &h)
{
    struct stat st;
    // lstat looks at the link itself. Holding the folder instead of the target keeps the link open
    // to change: "/mnt/dos" is held as "/mnt" with link "dos", "/dos" as "/" and a bare "dos" as
    // ".".
    if (::lstat(text.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::size_t slash = text.find_last_of('/');
        std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : text.substr(0, slash);
        h.link = text.substr(slash == std::string::npos ? 0 : slash + 1);
        h.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        h.fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

// Opens the drive's root, unless it is held for the text its variable has
// now; at the start, a root handed down comes first.
HeldRoot &hold_root(int drive, bool starting)
{
    HeldRoot &h = held[static_cast<std::size_t>(drive)];
    std::string text = dos_drive_root(drive);
    if (h.tried && h.text == text)
        return h;
    let_go(h);
    h.tried = true;
    h.text = text;
    // A handed-down descriptor belongs to the variable's text at the start; after a change of text
    // it would still lead to the old root.
    if (!text.empty() && !(starting && take_handed_down_root(drive, h)))
        open_root(text, h);
    return h;
}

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
    // With root "/d" and path "/d/A/B" the rest is "/A/B"; the empty piece before the first slash
    // is skipped, leaving A and B.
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
    // dos_drive_root gives an empty text for -1 too, so this covers a bad letter as well as a
    // drive that is not set.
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
        // A value naming another drive is ignored, such as "C:\X" in the variable for D. Joining
        // onto no names starts at the root and keeps ".." from climbing above it.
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
    // Outside all drives C is preferred, then the first drive that is set; with none set the drive
    // stays 2.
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
    // Set before the roots are opened: hold_root calls dos_drive_root, which may call
    // ensure_started and would otherwise start over without end.
    dos.started = true;
    dos.start_directory = working_directory();
    for (int d = 0; d < dos_drive_count; d++) {
        let_go(held[static_cast<std::size_t>(d)]);
        hold_root(d, true);
    }
    // Directories come first because start_from_working_directory, when it runs, must replace the
    // one handed down for the drive it picks.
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
    // With no drive variable set at all, C is the directory the process started in, as saved then,
    // so a later change of the host's working directory does not move it.
    if (drive == 2 && !any_drive_variable()) {
        ensure_started();
        return dos.start_directory;
    }
    return "";
}

int dos_open_drive(int drive)
{
    if (!valid_drive(drive))
        return -1;
    ensure_started();
    HeldRoot &h = hold_root(drive, false);
    if (h.fd < 0)
        return -1;
    // Each call gives a new descriptor that the caller must close. The link is followed at this
    // moment.
    return ::openat(h.fd, h.link.empty() ? "." : h.link.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void dos_hand_down_roots()
{
    for (const HeldRoot &h : held) {
        if (h.fd >= 0)
            ::fcntl(h.fd, F_SETFD, 0);
    }
}

int dos_get_drive()
{
    ensure_started();
    return dos.drive;
}

bool dos_set_drive(int drive)
{
    ensure_started();
    // This rejects numbers out of range too, but does not test whether the directory can be
    // opened.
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
        // The deepest root wins: with A at "/d" and C at "/d/c", "/d/c/X" is X on C. Of equal
        // roots the lower letter stays. An empty path lies in no drive.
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
        // Inherited values are left out, since the current state is appended below and a name must
        // not appear twice.
        if (entry.starts_with("DOS_CWD_") || entry.starts_with("DOS_CURRENT_DRIVE=") ||
            entry.starts_with("DOS_DRIVE_") || entry.starts_with("DOS_ROOT_FD_"))
            continue;
        env.emplace_back(entry);
    }
    for (int d = 0; d < dos_drive_count; d++) {
        std::string root = dos_drive_root(d);
        if (root.empty())
            continue;
        env.push_back(dos_drive_variable(d, "DOS_DRIVE_") + "=" + absolute_root(root));
        // Fetched through hold_root so that the number passed on belongs to the variable's present
        // text.
        const HeldRoot &h = hold_root(d, false);
        if (h.fd >= 0)
            env.push_back(dos_drive_variable(d, "DOS_ROOT_FD_") + "=" + std::to_string(h.fd) +
                          (h.link.empty() ? "" : "/" + h.link));
        env.push_back(dos_drive_variable(d, "DOS_CWD_") + "=" + dos_form(dos.current[d]));
    }
    env.push_back(std::string("DOS_CURRENT_DRIVE=") + static_cast<char>('A' + dos.drive));
    return env;
}
