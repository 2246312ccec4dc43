// The command interpreter's COPY, DEL and redirection (doscmd.h), each
// acting only through the descriptors of one walk over the drives.
#include "doscmd.h"
#include "dospath.h"
#include "doswalk.h"
#include "input.h"
#include "output.h"
#include "privatefile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the messages go: standard output, a device, or a file of the
// drive written whole when the command ends.
struct Redirection {
    PrivateFile file;
    int dir = -1;
    std::string name;
    bool to_file = false;
    // The directory's identity, which another descriptor of it shares.
    dev_t dev = 0;
    ino_t ino = 0;

    // Whether a name in a directory is the redirection's file.
    bool is(int other_dir, const std::string &other) const
    {
        struct stat st;
        return to_file && same_name(name, other) && ::fstat(other_dir, &st) == 0 &&
               st.st_dev == dev && st.st_ino == ino;
    }
};

// Where the messages of one command go. A command that copied onto the
// redirection's file or deleted it would have its work replaced by the
// messages, so such a command is refused before it changes anything.
struct Messages {
    int fd = 1;
    bool failed = false;
    const Redirection *own = nullptr; // the file they go to, if any
    bool refused = false;             // the command would change own

    bool would_change_own(int dir, const std::string &name) const
    {
        return own && own->is(dir, name);
    }
};

void say(Messages &out, const std::string &text)
{
    std::string line = text + "\n";
    if (!out.failed && !write_all(out.fd, line.data(), line.size()))
        out.failed = true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// DOS's devices are there in every directory, under their names with any
// extension and with or without a colon: no file may have those names.
// NUL takes what is written and drops it; the console is reached by its
// bare name alone.
enum class Device { none, null, other };

Device device_named(std::string_view name)
{
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    name = name.substr(0, name.find('.'));
    static const char *const others[] = {"CON",  "PRN",  "AUX",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    if (same_name(name, "NUL"))
        return Device::null;
    for (const char *device : others)
        if (same_name(name, device))
            return Device::other;
    return Device::none;
}

// The device a path's last name is.
Device device_at(std::string_view path)
{
    std::string directory, name;
    split_last_name(path, directory, name);
    return device_named(name);
}

bool is_bare_console(std::string_view word)
{
    if (!word.empty() && word.back() == ':')
        word.remove_suffix(1);
    return same_name(word, "CON");
}

#ifdef DOSCMD_PAUSE_POINTS
// Test builds stop themselves at the point DOSCMD_PAUSE names, so that a
// test can change the disk at a known moment and then let them go on.
void pause_point(const char *point)
{
    const char *wanted = std::getenv("DOSCMD_PAUSE");
    if (wanted && std::strcmp(wanted, point) == 0) {
        ::unsetenv("DOSCMD_PAUSE"); // once
        ::raise(SIGSTOP);
    }
}

// Test builds can be kept from unnamed files, to run the named way too.
PrivateForm private_form()
{
    return std::getenv("DOSCMD_NAMED_PRIVATE") ? PrivateForm::named : PrivateForm::unnamed_first;
}
#else
void pause_point(const char *)
{
}
PrivateForm private_form()
{
    return PrivateForm::unnamed_first;
}
#endif

enum class CopyResult { copied, open_failed, read_failed, write_failed, disk_full };

CopyResult write_failure(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT ? CopyResult::disk_full
                                                                : CopyResult::write_failed;
}

// One set of private names for the run: numbered on, /proc asked once;
// the process id keeps runs apart.
PrivateNames &run_names()
{
    static PrivateNames names;
    if (!names.prefix[0])
        std::snprintf(names.prefix, sizeof names.prefix, ".doscmd-%ld-",
                      static_cast<long>(::getpid()));
    return names;
}

// Whether a name is one of this run's private files (where they have
// names): no listing shows them and no command may name them.
bool is_private_name(std::string_view name)
{
    std::string_view prefix = run_names().prefix;
    return name.size() > prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
}

// A name no file of the command may be written under or found by.
bool is_reserved_name(std::string_view name)
{
    return is_label_name(name) || is_private_name(name) || device_named(name) != Device::none;
}

// A target written whole or not at all: private to us until committed
// over its final name, so a kill, a full disk or a size limit leaves the
// old file (or none) under that name, and a hard link to the old file is
// broken rather than written through.
bool create_private(PrivateFile &file, int dir, mode_t mode)
{
    return file.create(dir, run_names(), mode, private_form());
}

// The name a file is put in place under: another program may have made
// it in another case while the command ran, so a walk of its own reads
// the directory anew.
std::string name_now(int dir, const std::string &name)
{
    std::string now = DosWalk().lookup(dir, name);
    return now.empty() ? name : now;
}

// A name the directory does not take (too long, no room, no right) is a
// creation failure, as it was when files were created by name; a close
// that fails is a write failure. The file is gone on failure.
CopyResult commit_private(PrivateFile &file, int dir, const std::string &final_name)
{
    switch (file.commit(name_now(dir, final_name).c_str(), false)) {
    case CommitResult::committed:
        return CopyResult::copied;
    case CommitResult::write_failed:
        return write_failure(errno);
    case CommitResult::name_failed:
        break;
    }
    return CopyResult::open_failed;
}

// Opens a file to read without waiting on it: only a regular file is
// taken, so a FIFO or a device put in a file's place is refused.
int open_regular(int dir, const std::string &name, struct stat &st)
{
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// All of in's bytes from its offset onto out.
CopyResult copy_bytes(int in, int out)
{
    bool in_kernel = true;
    for (;;) {
        ssize_t n = -1;
        if (in_kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && write_failure(errno) == CopyResult::disk_full)
                return CopyResult::disk_full;
            // Anything else is found again, and told apart, by read and write.
            if (n < 0) {
                in_kernel = false;
                continue;
            }
        } else {
            static char buffer[1 << 17];
            n = read_some(in, buffer, sizeof buffer);
            if (n < 0)
                return CopyResult::read_failed;
            if (n > 0 && !write_all(out, buffer, static_cast<std::size_t>(n)))
                return write_failure(errno);
        }
        if (n == 0)
            return CopyResult::copied;
        pause_point("writing");
    }
}

int open_redirection(DosWalk &walk, const CommandLine &command, Redirection &r)
{
    if (is_bare_console(command.redirection))
        return ::dup(1);
    Device device = device_at(command.redirection);
    if (device == Device::null)
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    DosEntry target;
    struct stat st;
    if (device != Device::none || !walk.find(command.redirection, target) || target.names.empty() ||
        target.name.empty() || is_reserved_name(target.name))
        return -1;
    int dir = target.dir.fd();
    bool exists = ::fstatat(dir, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return -1;
    // An existing file keeps its permissions, a new one gets the usual.
    if (!create_private(r.file, dir, exists ? 0600 : 0666) ||
        (exists && ::fchmod(r.file.fd(), st.st_mode & 07777) != 0))
        return -1;
    if (exists && command.append) {
        int old = open_regular(dir, target.name, st);
        CopyResult result = old >= 0 ? copy_bytes(old, r.file.fd()) : CopyResult::read_failed;
        if (old >= 0)
            ::close(old);
        if (result != CopyResult::copied)
            return -1;
    }
    struct stat at;
    if (::fstat(dir, &at) != 0)
        return -1;
    r.dev = at.st_dev;
    r.ino = at.st_ino;
    r.dir = dir;
    r.name = target.name;
    r.to_file = true;
    return r.file.fd();
}

// A file chosen by a name or pattern: where it is (after a link) and its
// name in the directory the command named.
struct Source {
    int dir;
    std::string entry;
    std::string name;
};

// The regular file an entry of the directory is, through a link that
// stays inside; false for anything else.
bool regular_source(DosWalk &walk, const DosDir &directory, const DirName &entry, Source &source)
{
    source = {directory.fd(), entry.name, entry.name};
    unsigned char type = entry.type;
    struct stat st;
    if (type == DT_UNKNOWN) {
        if (::fstatat(directory.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_DIR;
    }
    if (type == DT_REG)
        return true;
    if (type != DT_LNK)
        return false;
    DosDir where;
    if (!walk.follow(directory, entry.name, where, source.entry) || source.entry.empty())
        return false;
    source.dir = where.fd();
    return ::fstatat(source.dir, source.entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// Takes a source or DEL argument apart into its directory and the pattern
// of its last name; a directory alone stands for all of its files when
// whole_directory is set. The matches come in byte order.
bool find_sources(DosWalk &walk, const std::string &argument, bool whole_directory,
                  DosDir &directory, std::vector<Source> &matches)
{
    std::string directory_text, pattern;
    split_last_name(argument, directory_text, pattern);
    if (whole_directory && !has_wildcards(pattern) && walk.open_directory(argument, directory)) {
        pattern = "*.*";
    } else {
        if (pattern.empty())
            pattern = "*.*";
        if (!walk.open_directory(directory_text, directory))
            return false;
    }
    for (const DirName &entry : walk.names(directory)) {
        Source source;
        // A host name holding a DOS separator has no DOS name, nor one that
        // is a device's, the label's or one of the run's private files.
        if (entry.name.find_first_of("\\/") == std::string::npos && !is_reserved_name(entry.name) &&
            name_matches(pattern, entry.name) && regular_source(walk, directory, entry, source))
            matches.push_back(source);
    }
    return !matches.empty();
}

const char *copy_failure_message(CopyResult result)
{
    switch (result) {
    case CopyResult::open_failed:
        return "File creation error";
    case CopyResult::read_failed:
        return "Read error";
    case CopyResult::disk_full:
        return "Insufficient disk space";
    default:
        return "Write error";
    }
}

const char redirection_failed[] = "File creation error\n";
const char own_file_refused[] = "Cannot redirect onto a file the command changes\n";
const char several_onto_one[] = "Cannot copy several files onto one file";

// Where the copies go: a directory, one file's new name, or NUL.
struct CopyTarget {
    DosDir directory;
    DosEntry file;
    bool is_file = false;
    bool is_null = false;
};

// Names that differ only in case would land on one target file.
bool names_collide(const std::vector<Source> &sources)
{
    std::vector<std::string> folded;
    for (const Source &s : sources)
        folded.push_back(fold_name(s.name));
    std::sort(folded.begin(), folded.end());
    return std::adjacent_find(folded.begin(), folded.end()) != folded.end();
}

// False with the message when the target cannot be used.
bool find_target(DosWalk &walk, const std::vector<std::string> &arguments,
                 const std::vector<Source> &sources, CopyTarget &target, const char *&message)
{
    message = "Path not found";
    bool found = false;
    std::string directory_text, name;
    if (arguments.size() >= 2)
        split_last_name(arguments[1], directory_text, name);
    Device device = device_named(name);
    if (device == Device::null) {
        target.is_null = true;
        return true;
    }
    if (device != Device::none) {
        message = "File creation error";
        return false;
    }
    if (arguments.size() < 2) {
        found = walk.open_directory("", target.directory);
    } else if (has_wildcards(name)) {
        message = "Invalid parameter";
        found =
            (name == "*.*" || name == "*") && walk.open_directory(directory_text, target.directory);
        if (!found)
            return false;
    } else {
        if (!walk.find(arguments[1], target.file))
            return false;
        found = walk.enter(target.file, target.directory);
        // A target ending in a separator names a directory, never a new file.
        if (!found && name.empty())
            return false;
        if (!found && sources.size() > 1) {
            message = several_onto_one;
            return false;
        }
        target.is_file = !found;
        if (target.is_file)
            return true;
    }
    if (found && names_collide(sources)) {
        message = several_onto_one;
        return false;
    }
    return found;
}

void say_count(Messages &out, int copied)
{
    char line[40];
    std::snprintf(line, sizeof line, "        %d file(s) copied", copied);
    say(out, line);
}

// The directory and name one source lands on; false when that name is the
// label's, or a link leading out or nowhere.
bool destination(DosWalk &walk, const CopyTarget &target, const Source &source, int &dir,
                 std::string &name)
{
    if (target.is_file) {
        dir = target.file.dir.fd();
        name = target.file.name;
        return !is_reserved_name(name);
    }
    dir = target.directory.fd();
    name = walk.lookup(dir, source.name);
    if (name.empty()) {
        name = source.name;
        return true;
    }
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return true;
    DosDir where;
    std::string link = name;
    if (!walk.follow(target.directory, link, where, name) || name.empty())
        return false;
    dir = where.fd();
    return true;
}

// Where one source is to be written: destination's answer for it.
struct Landing {
    bool found = false;
    int dir = -1;
    std::string name;
};

// One file onto dir/name, whole or not at all.
CopyResult copy_file(int in, const struct stat &from, int dir, const std::string &name,
                     const struct stat *old)
{
    // As cp does: a new file gets the source's permissions less the umask,
    // so programs on the disks stay programs; a file copied over keeps its.
    PrivateFile out;
    if (!create_private(out, dir, old ? 0600 : from.st_mode & 0777) ||
        (old && ::fchmod(out.fd(), old->st_mode & 07777) != 0))
        return CopyResult::open_failed;
    CopyResult result = copy_bytes(in, out.fd());
    if (result != CopyResult::copied)
        return result;
    // DOS keeps the file's date; a copy that fails at close is no copy.
    struct timespec times[2] = {{0, UTIME_OMIT}, from.st_mtim};
    ::futimens(out.fd(), times);
    return commit_private(out, dir, name);
}

// One routine for the words COPY and DEL take: at least one, at most most.
bool arguments_fit(Messages &out, const std::vector<std::string> &arguments, std::size_t most)
{
    if (arguments.empty())
        say(out, "Required parameter missing");
    else if (arguments.size() > most)
        say(out, "Too many parameters");
    return !arguments.empty() && arguments.size() <= most;
}

int copy_command(Messages &out, DosWalk &walk, const std::vector<std::string> &arguments)
{
    if (!arguments_fit(out, arguments, 2))
        return doscmd_failure;
    DosDir directory;
    std::vector<Source> sources;
    if (!find_sources(walk, arguments[0], true, directory, sources)) {
        say(out, "File not found");
        say_count(out, 0);
        return doscmd_failure;
    }
    CopyTarget target;
    const char *message;
    if (!find_target(walk, arguments, sources, target, message)) {
        say(out, message);
        say_count(out, 0);
        return doscmd_failure;
    }
    pause_point("listed");

    // NUL takes every file, and keeps none.
    if (target.is_null) {
        int copied = 0;
        for (const Source &source : sources) {
            struct stat from;
            int in = open_regular(source.dir, source.entry, from);
            if (in < 0) {
                say(out, copy_failure_message(CopyResult::read_failed));
                say_count(out, copied);
                return doscmd_failure;
            }
            ::close(in);
            copied++;
        }
        say_count(out, copied);
        return doscmd_success;
    }

    // Where every source lands, known before the first is written.
    std::vector<Landing> landings(sources.size());
    for (std::size_t i = 0; i < sources.size(); i++) {
        Landing &l = landings[i];
        l.found = destination(walk, target, sources[i], l.dir, l.name);
        if (l.found && out.would_change_own(l.dir, l.name)) {
            out.refused = true;
            return doscmd_failure;
        }
    }

    int copied = 0;
    bool failed = false;
    for (std::size_t i = 0; i < sources.size(); i++) {
        const Source &source = sources[i];
        int dir = landings[i].dir;
        const std::string &name = landings[i].name;
        struct stat from, to;
        if (!landings[i].found) {
            say(out, "File creation error");
            failed = true;
            break;
        }
        int in = open_regular(source.dir, source.entry, from);
        if (in < 0) {
            say(out, copy_failure_message(CopyResult::read_failed));
            failed = true;
            break;
        }
        bool target_exists = ::fstatat(dir, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
        CopyResult result = CopyResult::open_failed;
        if (target_exists && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
            ::close(in);
            say(out, "File cannot be copied onto itself");
            continue;
        }
        if (!target_exists || S_ISREG(to.st_mode))
            result = copy_file(in, from, dir, name, target_exists ? &to : nullptr);
        ::close(in);
        if (result != CopyResult::copied) {
            say(out, copy_failure_message(result));
            failed = true;
            break;
        }
        walk.added(dir, name);
        copied++;
    }
    say_count(out, copied);
    return copied > 0 && !failed ? doscmd_success : doscmd_failure;
}

int del_command(Messages &out, DosWalk &walk, const std::vector<std::string> &arguments)
{
    if (!arguments_fit(out, arguments, 1))
        return doscmd_failure;
    DosDir directory;
    std::vector<Source> files;
    if (!find_sources(walk, arguments[0], false, directory, files)) {
        say(out, "File not found");
        return doscmd_failure;
    }
    pause_point("listed");
    for (const Source &file : files) {
        if (out.would_change_own(directory.fd(), file.name)) {
            out.refused = true;
            return doscmd_failure;
        }
    }
    bool failed = false;
    // The name itself goes, a link included; never what a link names.
    for (const Source &file : files) {
        if (::unlinkat(directory.fd(), file.name.c_str(), 0) != 0) {
            say(out, "Access denied");
            failed = true;
        }
    }
    return failed ? doscmd_failure : doscmd_success;
}

} // namespace

bool parse_command_line(std::string_view line, CommandLine &command, std::string &error)
{
    command = CommandLine();
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && is_blank(line[i]))
            i++;
    };
    auto take_word = [&] {
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '>')
            i++;
        return std::string(line.substr(start, i - start));
    };
    skip_blanks();
    command.word = take_word();
    for (;;) {
        skip_blanks();
        if (i == line.size())
            return true;
        if (line[i] == '>') {
            i++;
            command.append = i < line.size() && line[i] == '>';
            if (command.append)
                i++;
            skip_blanks();
            command.redirection = take_word();
            command.redirected = true;
            if (command.redirection.empty()) {
                error = "Syntax error";
                return false;
            }
        } else {
            command.arguments.push_back(take_word());
        }
    }
}

int run_command_line(std::string_view line)
{
    CommandLine command;
    std::string error;
    Messages out;
    if (!parse_command_line(line, command, error)) {
        say(out, error);
        return doscmd_failure;
    }
    DosWalk walk;
    Redirection redirection;
    if (command.redirected) {
        out.fd = open_redirection(walk, command, redirection);
        if (out.fd < 0) {
            std::fputs(redirection_failed, stderr);
            return doscmd_failure;
        }
        out.own = &redirection;
    }

    int status = doscmd_success;
    if (command.word.empty())
        status = doscmd_success;
    else if (same_name(command.word, "COPY"))
        status = copy_command(out, walk, command.arguments);
    else if (same_name(command.word, "DEL") || same_name(command.word, "ERASE"))
        status = del_command(out, walk, command.arguments);
    else {
        say(out, "Bad command or file name");
        status = doscmd_failure;
    }

    if (out.refused) {
        std::fputs(own_file_refused, stderr);
        return doscmd_failure; // the redirection's file is discarded with it
    }
    if (redirection.to_file) {
        std::string name = name_now(redirection.dir, redirection.name);
        // Messages cut short (a full disk) are no log: the old file stays.
        if (out.failed || redirection.file.commit(name.c_str(), false) != CommitResult::committed) {
            std::fputs(redirection_failed, stderr);
            return doscmd_failure;
        }
    } else if (out.fd != 1 && ::close(out.fd) != 0) {
        out.failed = true;
    }
    return out.failed ? doscmd_failure : status;
}
