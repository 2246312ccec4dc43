// Inside the DOS layer: one command's view of the drives, held through
// descriptors. A drive's root is opened once per walk (the link a drive
// variable may name is followed there, and only there, so re-pointing it
// between commands is a disk change); every directory below is reached
// from that descriptor one name at a time with O_NOFOLLOW, and the callers
// act only through the descriptors the walk hands out. A directory renamed
// or swapped for a link after the walk found it changes nothing.
//
// Symbolic links inside a drive are followed where the walk can check that
// they stay inside: the link is read and its text walked the same way,
// from the directory holding it (relative text) or from the root (absolute
// text that begins with the root's real path). A link that climbs above
// the root, names any other place or a disk's label, dangles, or is one of
// more than 40 in a look-up is treated as missing.
//
// Each directory is read once per walk and its names kept, folded for the
// look-ups without regard to case; the label's name is none of them.
#pragma once

#include "dospath.h"
#include "drives.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A directory reached by the walk. The descriptors belong to the walk and
// live as long as it does; path holds the directories from the root down.
struct DosDir {
    int drive = -1;
    std::vector<int> path;
    DosNames names; // the DOS names it was reached by
    int fd() const
    {
        return path.back();
    }
};

// A DOS path's last name in the directory holding it, after links. An
// empty name stands for that directory itself (a drive's root, a link
// leading to a directory above).
struct DosEntry {
    DosDir dir;
    std::string name;
    DosNames names; // the DOS names of the whole path, as on disk
    bool exists = false;
};

// One name read from a directory, with its type as the directory gave it
// (a DT_ value, DT_UNKNOWN where the file system does not say).
struct DirName {
    std::string name;
    unsigned char type;
};

class DosWalk {
  public:
    DosWalk() = default;
    ~DosWalk();
    DosWalk(const DosWalk &) = delete;
    DosWalk &operator=(const DosWalk &) = delete;

    // Resolves a DOS path for the current drive and directories. False
    // when the drive does not exist, a directory on the way is missing, or
    // the path leads outside the drive. A missing last name keeps its name
    // as given; a link there is followed only with follow_last.
    bool find(std::string_view path, DosEntry &out, bool follow_last = true);
    // An existing directory, through find.
    bool open_directory(std::string_view path, DosDir &out);
    // The directory an existing entry names; false when it is none.
    bool enter(const DosEntry &entry, DosDir &out);
    // Where the link name in dir leads, as a directory and a name there
    // (empty for the directory itself); false when it leads out or nowhere.
    bool follow(const DosDir &dir, const std::string &name, DosDir &where, std::string &final_name);

    // The directory's names in byte order, as read once.
    const std::vector<DirName> &names(const DosDir &dir);
    // The entry matching name without regard to case: the exact name
    // first, then the first of any case in byte order; empty for none.
    std::string lookup(int dir_fd, std::string_view name);
    // A name the command created in the directory, for later look-ups.
    void added(int dir_fd, const std::string &name);

    // The drive's directory as its variable names it, and its root held
    // open; -1 when the drive does not exist or cannot be opened.
    int root(int drive);

  private:
    struct Listing {
        std::vector<DirName> sorted;
        std::unordered_map<std::string, std::vector<std::string>> by_fold;
    };
    struct Drive {
        bool opened = false;
        int fd = -1;
        std::string real; // the root's real path, looked up once
    };

    Listing &listing(int dir_fd);
    int child(int dir_fd, const std::string &name);
    bool descend(DosDir &at, const std::string &name, int &links);
    bool walk_link(DosDir &at, const std::string &name, int &links, std::string *last);

    Drive drives_[dos_drive_count];
    std::vector<int> owned_;
    std::map<std::pair<int, std::string>, int> children_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<Listing>> listings_;
    std::unordered_map<int, Listing *> by_fd_;
};
