#include "doscmd.h"
#include "dos.h"
#include "dospath.h"
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the messages of one command go.
struct Messages {
    int fd = 1;
    bool failed = false;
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

// "NUL" and "CON" are devices in every directory, with or without a colon.
bool is_device(std::string_view name, const char *device)
{
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    return same_name(name, device);
}

int open_redirection(const CommandLine &command)
{
    if (is_device(command.redirection, "NUL"))
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (is_device(command.redirection, "CON"))
        return ::dup(1);
    HostPath target;
    struct stat st;
    if (!dos_resolve(command.redirection, target) || target.names.empty() ||
        (target.exists && (::stat(target.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))))
        return -1;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (command.append ? O_APPEND : O_TRUNC);
    return ::open(target.host.c_str(), flags, 0666);
}

// A file chosen by a name or pattern: its host path and DOS names.
struct Match {
    HostPath path;
    std::string name;
};

// The DOS path of a name inside a resolved directory.
std::string dos_path_in(const HostPath &directory, const std::string &name)
{
    DosNames names = directory.names;
    names.push_back(name);
    return std::string(1, static_cast<char>('A' + directory.drive)) + ":" + dos_form(names);
}

bool is_regular(const std::string &host, struct stat &st)
{
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const HostPath &path)
{
    struct stat st;
    return path.exists && ::stat(path.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory whose names match the pattern, in
// byte order; files reached through links that lead out are left out.
std::vector<Match> find_matches(const HostPath &directory, const std::string &pattern)
{
    std::vector<Match> matches;
    DIR *dir = ::opendir(directory.host.c_str());
    if (!dir)
        return matches;
    std::vector<std::string> names;
    while (struct dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // A host name holding a DOS separator has no DOS name.
        if (name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
            continue;
        if (name_matches(pattern, name))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        Match m;
        struct stat st;
        m.name = name;
        if (dos_resolve(dos_path_in(directory, name), m.path) && m.path.exists &&
            is_regular(m.path.host, st))
            matches.push_back(m);
    }
    return matches;
}

// Takes a source or DEL argument apart into its directory and the pattern
// of its last name; a directory alone stands for all of its files when
// whole_directory is set.
bool find_sources(const std::string &argument, bool whole_directory,
                  HostPath &directory, std::vector<Match> &matches)
{
    std::string directory_text, pattern;
    split_last_name(argument, directory_text, pattern);
    HostPath whole;
    if (whole_directory && !has_wildcards(pattern) && dos_resolve(argument, whole) &&
        is_directory(whole)) {
        directory_text = argument;
        pattern = "";
    }
    if (pattern.empty())
        pattern = "*.*";
    if (!dos_resolve(directory_text, directory) || !is_directory(directory))
        return false;
    matches = find_matches(directory, pattern);
    return !matches.empty();
}

enum class CopyResult { copied, open_failed, read_failed, write_failed, disk_full };

CopyResult copy_file(const std::string &source, const std::string &target)
{
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return CopyResult::read_failed;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyResult::read_failed;
    }
    // As cp does: a new file gets the source's permissions less the umask,
    // so programs on the disks stay programs.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return CopyResult::open_failed;
    }
    CopyResult result = CopyResult::copied;
    int error = 0;
    static char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = CopyResult::read_failed;
            break;
        }
        if (n == 0)
            break;
        if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
            result = CopyResult::write_failed;
            error = errno;
            break;
        }
    }
    if (result == CopyResult::copied) {
        // DOS keeps the file's date; a copy that fails at close is no copy.
        struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ::futimens(out, times);
        if (::close(out) != 0) {
            result = CopyResult::write_failed;
            error = errno;
        }
    } else {
        ::close(out);
    }
    if (result == CopyResult::write_failed && (error == ENOSPC || error == EFBIG || error == EDQUOT))
        result = CopyResult::disk_full;
    ::close(in);
    // No half-written file is left behind to pass for a copy.
    if (result != CopyResult::copied)
        ::unlink(target.c_str());
    return result;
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

// Where the copies go: a directory, or one file's new name.
struct CopyTarget {
    HostPath directory;
    HostPath file;
    bool is_file = false;
};

// False with the message when the target cannot be used.
bool find_target(const std::vector<std::string> &arguments, std::size_t sources,
                 CopyTarget &target, const char *&message)
{
    message = "Path not found";
    if (arguments.size() < 2)
        return dos_resolve("", target.directory) && is_directory(target.directory);

    std::string directory_text, name;
    split_last_name(arguments[1], directory_text, name);
    if (has_wildcards(name)) {
        message = "Invalid parameter";
        return (name == "*.*" || name == "*") && dos_resolve(directory_text, target.directory) &&
               is_directory(target.directory);
    }
    HostPath path;
    if (!dos_resolve(arguments[1], path))
        return false;
    if (is_directory(path)) {
        target.directory = path;
        return true;
    }
    // A target ending in a separator names a directory, never a new file.
    if (name.empty())
        return false;
    if (sources > 1) {
        message = "Cannot copy several files onto one file";
        return false;
    }
    target.file = path;
    target.is_file = true;
    return true;
}

void say_count(Messages &out, int copied)
{
    char line[40];
    std::snprintf(line, sizeof line, "        %d file(s) copied", copied);
    say(out, line);
}

int copy_command(Messages &out, const std::vector<std::string> &arguments)
{
    if (arguments.empty()) {
        say(out, "Required parameter missing");
        return doscmd_failure;
    }
    if (arguments.size() > 2) {
        say(out, "Too many parameters");
        return doscmd_failure;
    }
    HostPath directory;
    std::vector<Match> sources;
    if (!find_sources(arguments[0], true, directory, sources)) {
        say(out, "File not found");
        say_count(out, 0);
        return doscmd_failure;
    }
    CopyTarget target;
    const char *message;
    if (!find_target(arguments, sources.size(), target, message)) {
        say(out, message);
        say_count(out, 0);
        return doscmd_failure;
    }

    int copied = 0;
    bool failed = false;
    for (const Match &source : sources) {
        HostPath destination = target.file;
        if (!target.is_file && !dos_resolve(dos_path_in(target.directory, source.name), destination)) {
            say(out, "File creation error");
            failed = true;
            break;
        }
        struct stat from, to;
        bool target_exists = ::stat(destination.host.c_str(), &to) == 0;
        if (target_exists && ::stat(source.path.host.c_str(), &from) == 0 &&
            from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
            say(out, "File cannot be copied onto itself");
            continue;
        }
        if (target_exists && !S_ISREG(to.st_mode)) {
            say(out, "File creation error");
            failed = true;
            break;
        }
        CopyResult result = copy_file(source.path.host, destination.host);
        if (result != CopyResult::copied) {
            say(out, copy_failure_message(result));
            failed = true;
            break;
        }
        copied++;
    }
    say_count(out, copied);
    return copied > 0 && !failed ? doscmd_success : doscmd_failure;
}

int del_command(Messages &out, const std::vector<std::string> &arguments)
{
    if (arguments.empty()) {
        say(out, "Required parameter missing");
        return doscmd_failure;
    }
    if (arguments.size() > 1) {
        say(out, "Too many parameters");
        return doscmd_failure;
    }
    HostPath directory;
    std::vector<Match> files;
    if (!find_sources(arguments[0], false, directory, files)) {
        say(out, "File not found");
        return doscmd_failure;
    }
    bool failed = false;
    for (const Match &file : files) {
        if (::unlink(file.path.host.c_str()) != 0) {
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
    if (command.redirected) {
        out.fd = open_redirection(command);
        if (out.fd < 0) {
            std::fputs("File creation error\n", stderr);
            return doscmd_failure;
        }
    }

    int status = doscmd_success;
    if (command.word.empty())
        status = doscmd_success;
    else if (same_name(command.word, "COPY"))
        status = copy_command(out, command.arguments);
    else if (same_name(command.word, "DEL") || same_name(command.word, "ERASE"))
        status = del_command(out, command.arguments);
    else {
        say(out, "Bad command or file name");
        status = doscmd_failure;
    }

    if (out.fd != 1 && ::close(out.fd) != 0)
        out.failed = true;
    return out.failed ? doscmd_failure : status;
}
