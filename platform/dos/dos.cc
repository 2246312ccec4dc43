#include "dos.h"
#include "dospath.h"
#include "doswalk.h"
#include "keybreak.h"
#include "progpath.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int drive_count = 26;

struct DosState {
    bool started = false;
    int drive = 2;
    std::array<DosNames, drive_count> current;
    std::string start_directory;  // the host's working directory at start
};

DosState dos;
// The command interpreter being waited for, for dos_end_command.
volatile sig_atomic_t running_command = 0;

void ensure_started()
{
    if (!dos.started)
        dos_start();
}

std::string drive_variable(int drive, const char *prefix)
{
    return std::string(prefix) + static_cast<char>('A' + drive);
}

bool any_drive_variable()
{
    for (int d = 0; d < drive_count; d++) {
        const char *value = std::getenv(drive_variable(d, "DOS_DRIVE_").c_str());
        if (value && *value)
            return true;
    }
    return false;
}

bool valid_drive(int drive)
{
    return drive >= 0 && drive < drive_count;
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

// The existing drive whose directory holds the real path, the longest
// match winning and the first letter among equals; -1 for none.
int drive_holding(const std::string &path, DosNames &names)
{
    int best = -1;
    std::size_t best_length = 0;
    for (int d = 0; d < drive_count; d++) {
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

// A relative drive directory made absolute against our working directory,
// so that a child started elsewhere finds the same drives.
std::string absolute_root(const std::string &root)
{
    if (root.empty() || root[0] == '/')
        return root;
    return working_directory() + "/" + root;
}

std::vector<std::string> child_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string_view entry = *e;
        if (entry.starts_with("DOS_CWD_") || entry.starts_with("DOS_CURRENT_DRIVE=") ||
            entry.starts_with("DOS_DRIVE_"))
            continue;
        env.emplace_back(entry);
    }
    for (int d = 0; d < drive_count; d++) {
        std::string root = dos_drive_root(d);
        if (root.empty())
            continue;
        env.push_back(drive_variable(d, "DOS_DRIVE_") + "=" + absolute_root(root));
        env.push_back(drive_variable(d, "DOS_CWD_") + "=" + dos_form(dos.current[d]));
    }
    env.push_back(std::string("DOS_CURRENT_DRIVE=") + static_cast<char>('A' + dos.drive));
    return env;
}

int wait_for_child(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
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
    for (int d = 0; d < drive_count; d++) {
        const char *value = std::getenv(drive_variable(d, "DOS_CWD_").c_str());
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
    int drive = drive_holding(host_real_path(dos.start_directory), names);
    if (drive >= 0) {
        dos.drive = drive;
        dos.current[drive] = names;
        return;
    }
    dos.drive = 2;
    if (!dos_drive_root(2).empty())
        return;
    for (int d = 0; d < drive_count; d++) {
        if (!dos_drive_root(d).empty()) {
            dos.drive = d;
            return;
        }
    }
}

} // namespace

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
    const char *value = std::getenv(drive_variable(drive, "DOS_DRIVE_").c_str());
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

bool dos_resolve(std::string_view path, HostPath &out)
{
    ensure_started();
    DosWalk walk;
    DosEntry entry;
    out = HostPath();
    if (!walk.find(path, entry))
        return false;
    out.drive = entry.dir.drive;
    out.names = entry.names;
    out.exists = entry.exists;
    out.host = dos_drive_root(out.drive);
    for (const std::string &name : out.names)
        out.host += "/" + name;
    return true;
}

int dos_mkdir(const char *path)
{
    ensure_started();
    DosWalk walk;
    DosEntry target;
    if (!path || !walk.find(path, target, false) || target.exists || target.names.empty() ||
        is_label_name(target.name))
        return -1;
    return ::mkdirat(target.dir.fd(), target.name.c_str(), 0777) == 0 ? 0 : -1;
}

int dos_chdir(const char *path)
{
    ensure_started();
    DosWalk walk;
    DosDir target;
    if (!path || !*path || !walk.open_directory(path, target))
        return -1;
    dos.current[target.drive] = target.names;
    return 0;
}

bool dos_file_exists(const char *path)
{
    ensure_started();
    DosWalk walk;
    DosEntry target;
    struct stat st;
    return path && walk.find(path, target) && target.exists && !target.name.empty() &&
           ::fstatat(target.dir.fd(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

int dos_run_command(const char *line)
{
    ensure_started();
    const char *comspec = std::getenv("COMSPEC");
    if (!line || !comspec || !*comspec)
        return -1;

    std::vector<std::string> env = child_environment();
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = comspec, option = "/C", command = line;
    char *argv[] = {program.data(), option.data(), command.data(), nullptr};
    DosWalk walk;
    DosDir here;
    int directory = walk.open_directory(dos_current_dir(dos.drive), here) ? here.fd() : -1;

    pid_t parent = ::getpid();
    // No signal handler may look for the command before it is named.
    sigset_t all, mask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask);
    pid_t pid = ::fork();
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        // The command ends with us, however we end; a parent already gone
        // before the request took hold is caught by the check after it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // The parent holds its break off; the command must not inherit that.
        release_keyboard_break();
        if (directory >= 0 && ::fchdir(directory) != 0)
            ::_exit(127);
        ::execvpe(argv[0], argv, envp.data());
        ::_exit(127);
    }
    if (pid > 0)
        running_command = pid;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (pid < 0)
        return -1;
    // Forgotten before it is reaped, so that its number, free again, is
    // never signalled.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    running_command = 0;
    return wait_for_child(pid);
}

void dos_end_command()
{
    pid_t pid = running_command;
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

std::string dos_program_path(const char *argv0)
{
    char program[4096];
    program_path(argv0 ? argv0 : "", program, sizeof program);
    std::string real = host_real_path(program);
    DosNames names;
    int drive = real.empty() ? -1 : drive_holding(real, names);
    if (drive < 0 || names.empty())
        return argv0 ? argv0 : "";
    return dos_path_text(drive, names);
}
