// Private files: made without a name where the file system allows, else
// under an exclusive private name; committed by a link or a rename.
#include "privatefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for taken names left by earlier runs and names planted in a
// shared directory, few enough that a directory refusing every name fails
// soon.
constexpr int name_attempts = 1000;

void next_name(PrivateNames &names, char (&name)[PrivateNames::name_size])
{
    std::snprintf(name, sizeof name, "%.63s%u", names.prefix, names.next++);
}

// Where the file system has no unnamed files (or the kernel does not know
// them), the open fails; any other cause would fail a named create alike,
// which then tells it.
int open_unnamed(int dir, int access, mode_t mode)
{
    return ::openat(dir, ".", O_TMPFILE | access | O_CLOEXEC, mode);
}

int open_named(int dir, PrivateNames &names, int access, mode_t mode,
               char (&name)[PrivateNames::name_size])
{
    for (int attempt = 0; attempt < name_attempts; attempt++) {
        next_name(names, name);
        int fd = ::openat(dir, name, O_CREAT | O_EXCL | O_NOFOLLOW | access | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    name[0] = '\0';
    errno = EEXIST;
    return -1;
}

// Without /proc an unnamed file can be named only with a capability, which
// is not known until the commit, when it is too late to write the file
// again; such a file is made named from the start.
bool proc_link_names(int fd)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    struct stat by_link, by_fd;
    return ::stat(link, &by_link) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_link.st_dev == by_fd.st_dev && by_link.st_ino == by_fd.st_ino;
}

} // namespace

int hold_directory(const char *path)
{
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int open_temporary_scratch(const char *tag, const char **dir)
{
    const char *path = std::getenv("TMPDIR");
    if (path == nullptr || *path == '\0')
        path = "/tmp";
    *dir = path;
    int held = hold_directory(path);
    if (held < 0)
        return -1;
    static PrivateNames names;
    std::snprintf(names.prefix, sizeof names.prefix, ".%.40s-%ld-", tag,
                  static_cast<long>(::getpid()));
    int fd = open_scratch_file(held, names);
    int saved = errno;
    ::close(held);
    errno = saved;
    return fd;
}

int open_scratch_file(int dir, PrivateNames &names, PrivateForm form)
{
    int fd = form == PrivateForm::unnamed_first ? open_unnamed(dir, O_RDWR, 0600) : -1;
    if (fd >= 0)
        return fd;
    char name[PrivateNames::name_size];
    fd = open_named(dir, names, O_RDWR, 0600, name);
    if (fd >= 0 && ::unlinkat(dir, name, 0) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

PrivateFile::~PrivateFile()
{
    discard();
}

bool PrivateFile::create(int dir, PrivateNames &names, mode_t mode, PrivateForm form)
{
    discard();
    dir_ = dir;
    names_ = &names;
    if (form == PrivateForm::unnamed_first) {
        fd_ = open_unnamed(dir, O_WRONLY, mode);
        if (fd_ >= 0 && (names.proc_links || proc_link_names(fd_))) {
            names.proc_links = true;
            return true;
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    fd_ = open_named(dir, names, O_WRONLY, mode, name_);
    if (fd_ < 0)
        name_[0] = '\0';
    return fd_ >= 0;
}

// AT_EMPTY_PATH wants a capability; the descriptor's /proc link does not.
bool PrivateFile::link_to(const char *name)
{
    if (::linkat(fd_, "", dir_, name, AT_EMPTY_PATH) == 0)
        return true;
    if (errno != ENOENT && errno != EPERM)
        return false;
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, proc, dir_, name, AT_SYMLINK_FOLLOW) == 0;
}

// A private name for the unnamed file, to be renamed over a file that
// holds the final name.
bool PrivateFile::link_private()
{
    for (int attempt = 0; attempt < name_attempts; attempt++) {
        next_name(*names_, name_);
        if (link_to(name_))
            return true;
        if (errno != EEXIST)
            break;
    }
    name_[0] = '\0';
    return false;
}

CommitResult PrivateFile::fail(CommitResult result)
{
    discard();
    return result;
}

// The unnamed file takes the final name at once where it is free: a link
// never replaces a file.
CommitResult PrivateFile::commit(const char *final_name, bool sync)
{
    if (fd_ < 0) {
        errno = EBADF;
        return CommitResult::name_failed;
    }
    if (sync && ::fsync(fd_) != 0)
        return fail(CommitResult::write_failed);
    bool at_final = false;
    if (!name_[0]) {
        at_final = link_to(final_name);
        if (!at_final && (errno != EEXIST || !link_private()))
            return fail(CommitResult::name_failed);
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int error = errno;
        if (at_final)
            ::unlinkat(dir_, final_name, 0);
        errno = error;
        return fail(CommitResult::write_failed);
    }
    if (!at_final && ::renameat(dir_, name_, dir_, final_name) != 0)
        return fail(CommitResult::name_failed);
    name_[0] = '\0';
    return CommitResult::committed;
}

void PrivateFile::discard()
{
    int error = errno;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (name_[0])
        ::unlinkat(dir_, name_, 0);
    name_[0] = '\0';
    errno = error;
}
