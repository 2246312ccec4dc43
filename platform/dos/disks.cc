// A disk's label read from its root, and the changer's disk put in a drive
// by re-pointing the drive's link (disks.h).
#include "disks.h"

#include "dospath.h"
#include "drives.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string dos_volume_label(int drive)
{
    int root = dos_open_drive(drive);
    if (root < 0)
        return "";
    int fd = ::openat(root, volume_label_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(root);
    if (fd < 0)
        return "";
    char text[80];
    struct stat st;
    ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    if (n <= 0)
        return "";
    text[n] = '\0';
    text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

bool dos_drive_empty(int drive)
{
    int root = dos_open_drive(drive);
    if (root < 0)
        return true;
    ::close(root);
    return false;
}

bool dos_insert_disk(int drive, int disk)
{
    if (drive < 0 || drive >= dos_drive_count || disk < 1 || disk > 99)
        return false;
    const char *changer = std::getenv(dos_drive_variable(drive, "DOS_CHANGER_").c_str());
    const char *link = std::getenv(dos_drive_variable(drive, "DOS_DRIVE_").c_str());
    if (!changer || !*changer || !link || !*link)
        return false;
    struct stat st;
    if (::lstat(link, &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    std::string folder = std::string(changer) + "/disk" + std::to_string(disk);
    // A new link renamed over the old one: the drive is never without one.
    std::string next = std::string(link) + ".next";
    ::unlink(next.c_str());
    if (::symlink(folder.c_str(), next.c_str()) != 0)
        return false;
    if (::rename(next.c_str(), link) != 0) {
        ::unlink(next.c_str());
        return false;
    }
    return true;
}
