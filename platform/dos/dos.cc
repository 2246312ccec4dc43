// The DOS services (dos.h) over the drive table and the walk: each one
// resolves its paths afresh through a walk of its own, and the command
// interpreter runs as a child that ends with us.
#include "dos.h"
#include "doswalk.h"
#include "keybreak.h"
#include "progpath.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The command interpreter being waited for, for dos_end_command.
volatile sig_atomic_t running_command = 0;

int wait_for_child(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

bool dos_resolve(std::string_view path, HostPath &out)
{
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
    DosWalk walk;
    DosEntry target;
    if (!path || !walk.find(path, target, false) || target.exists || target.names.empty() ||
        is_label_name(target.name))
        return -1;
    return ::mkdirat(target.dir.fd(), target.name.c_str(), 0777) == 0 ? 0 : -1;
}

int dos_chdir(const char *path)
{
    DosWalk walk;
    DosDir target;
    if (!path || !*path || !walk.open_directory(path, target))
        return -1;
    dos_set_current_dir(target.drive, target.names);
    return 0;
}

bool dos_file_exists(const char *path)
{
    DosWalk walk;
    DosEntry target;
    struct stat st;
    return path && walk.find(path, target) && target.exists && !target.name.empty() &&
           ::fstatat(target.dir.fd(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

int dos_run_command(const char *line)
{
    const char *comspec = std::getenv("COMSPEC");
    if (!line || !comspec || !*comspec)
        return -1;

    std::vector<std::string> env = dos_child_environment();
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = comspec, option = "/C", command = line;
    char *argv[] = {program.data(), option.data(), command.data(), nullptr};
    DosWalk walk;
    DosDir here;
    int directory = walk.open_directory(dos_current_dir(dos_get_drive()), here) ? here.fd() : -1;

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
        dos_hand_down_roots();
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
    // Zero must be ruled out before the kill, because kill with 0 would signal this whole process
    // group.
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
    int drive = real.empty() ? -1 : dos_drive_holding(real, names);
    if (drive < 0 || names.empty())
        return argv0 ? argv0 : "";
    return dos_path_text(drive, names);
}
