// The walk (doswalk.h): drive roots opened once, directories read once and
// kept folded, links followed name by name from the directory that holds
// them, and never above the root.
#include "doswalk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counted over a whole look-up, nested links included, so two links that name each other end in
// failure instead of endless recursion.
constexpr int link_limit = 40;

std::string real_path_of(int fd, const std::string &text)
{
    // Asks where the open descriptor is, not where the text leads now, since a link in the text
    // may have been re-pointed after the open.
    char proc[64], buffer[PATH_MAX];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = ::readlink(proc, buffer, sizeof buffer - 1);
    if (n > 0 && buffer[0] == '/') {
        buffer[n] = 0;
        return buffer;
    }
    // Without /proc the root's text is looked up instead.
    return host_real_path(text);
}

bool read_link(int dir_fd, const std::string &name, std::string &target)
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), buffer, sizeof buffer);
    // A full buffer may hold a cut-off text and is refused. Failure also means "not a link", which
    // callers use as their test, and an empty text never gets out, so walk_link may look at its
    // first character.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer))
        return false;
    target.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

bool entry_exists(int dir_fd, const std::string &name)
{
    struct stat st;
    // The entry itself is asked about, so a link counts as existing even when it dangles.
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

DosWalk::~DosWalk()
{
    for (int fd : owned_)
        ::close(fd);
}

int DosWalk::root(int drive)
{
    if (drive < 0 || drive >= dos_drive_count)
        return -1;
    Drive &d = drives_[drive];
    if (!d.opened) {
        d.opened = true;
        std::string text = dos_drive_root(drive);
        if (!text.empty())
            d.fd = dos_open_drive(drive);
        if (d.fd >= 0) {
            owned_.push_back(d.fd);
            d.real = real_path_of(d.fd, text);
        }
    }
    return d.fd;
}

DosWalk::Listing &DosWalk::listing(int dir_fd)
{
    auto known = by_fd_.find(dir_fd);
    if (known != by_fd_.end())
        return *known->second;
    struct stat st;
    // Keyed by the directory itself, so that two ways to it share one
    // reading; a descriptor that cannot say which is a key of its own.
    // 64 bits each, as inode numbers are on 32-bit CPUs too.
    std::pair<std::uint64_t, std::uint64_t> key{~std::uint64_t{0}, static_cast<std::uint64_t>(dir_fd)};
    if (::fstat(dir_fd, &st) == 0)
        key = {st.st_dev, st.st_ino};
    std::unique_ptr<Listing> &slot = listings_[key];
    if (!slot) {
        slot = std::make_unique<Listing>();
        // A descriptor of its own, so the directory's offset is ours.
        int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir && fd >= 0)
            ::close(fd);
        while (struct dirent *e = dir ? ::readdir(dir) : nullptr) {
            std::string_view name = e->d_name;
            if (name != "." && name != ".." && !is_label_name(name))
                slot->sorted.push_back({std::string(name), e->d_type});
        }
        if (dir)
            ::closedir(dir);
        std::sort(slot->sorted.begin(), slot->sorted.end(),
                  [](const DirName &a, const DirName &b) { return a.name < b.name; });
        for (const DirName &n : slot->sorted)
            slot->by_fold[fold_name(n.name)].push_back(n.name);
    }
    by_fd_[dir_fd] = slot.get();
    return *slot;
}

const std::vector<DirName> &DosWalk::names(const DosDir &dir)
{
    return listing(dir.fd()).sorted;
}

std::string DosWalk::lookup(int dir_fd, std::string_view name)
{
    if (is_label_name(name))
        return "";
    std::string wanted(name);
    // An exact name needs no listing, as long as none has been read.
    if (by_fd_.find(dir_fd) == by_fd_.end() && entry_exists(dir_fd, wanted))
        return wanted;
    Listing &l = listing(dir_fd);
    auto found = l.by_fold.find(fold_name(name));
    if (found == l.by_fold.end())
        return "";
    const std::vector<std::string> &same = found->second;
    return std::find(same.begin(), same.end(), wanted) != same.end() ? wanted : same.front();
}

void DosWalk::added(int dir_fd, const std::string &name)
{
    // A directory not yet read needs no note: the new name will be there when it is.
    auto known = by_fd_.find(dir_fd);
    if (known == by_fd_.end())
        return;
    // For the look-ups only: the listing stays as read, so that adding
    // stays cheap however the names sort.
    std::vector<std::string> &same = known->second->by_fold[fold_name(name)];
    if (std::find(same.begin(), same.end(), name) == same.end())
        same.insert(std::lower_bound(same.begin(), same.end(), name), name);
}

int DosWalk::child(int dir_fd, const std::string &name)
{
    // Failures are not remembered, so a directory created later in the walk can still be entered.
    auto key = std::make_pair(dir_fd, name);
    auto known = children_.find(key);
    if (known != children_.end())
        return known->second;
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    owned_.push_back(fd);
    children_[key] = fd;
    return fd;
}

// Steps from the directory at into its entry name, a link followed.
bool DosWalk::descend(DosDir &at, const std::string &name, int &links)
{
    // Opening refuses a link, a file and a missing name alike; walk_link then sorts them out, as
    // only a link has a text to read. What it leaves in last is entered in turn, with the same
    // link count.
    int fd = child(at.fd(), name);
    if (fd >= 0) {
        at.path.push_back(fd);
        return true;
    }
    std::string last;
    return walk_link(at, name, links, &last) && (last.empty() || descend(at, last, links));
}

// Walks the text of the link name in at. With last, the link's last name
// is left for the caller, in the directory at ends in (links followed).
bool DosWalk::walk_link(DosDir &at, const std::string &name, int &links, std::string *last)
{
    std::string text;
    if (++links > link_limit || !read_link(at.fd(), name, text))
        return false;
    std::string_view rest = text;
    if (rest.front() == '/') {
        const std::string &real = drives_[at.drive].real;
        if (real.empty() || !path_inside(real, rest))
            return false;
        rest.remove_prefix(real == "/" ? 0 : real.size());
        at.path.resize(1);
    }
    std::vector<std::string> parts;
    for (std::size_t i = 0; i <= rest.size();) {
        std::size_t end = std::min(rest.find('/', i), rest.size());
        std::string_view part = rest.substr(i, end - i);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        i = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); i++) {
        if (is_label_name(parts[i]))
            return false; // no link leads to the label either
        if (parts[i] == "..") {
            if (at.path.size() == 1)
                return false; // above the root
            at.path.pop_back();
            continue;
        }
        if (i + 1 < parts.size()) {
            if (!descend(at, parts[i], links))
                return false;
            continue;
        }
        // The link's own last name: another link goes on, anything else
        // must exist.
        std::string target;
        if (read_link(at.fd(), parts[i], target))
            return walk_link(at, parts[i], links, last);
        if (!entry_exists(at.fd(), parts[i]))
            return false;
        *last = parts[i];
        return true;
    }
    *last = "";
    return true;
}

bool DosWalk::find(std::string_view path, DosEntry &out, bool follow_last)
{
    int drive;
    // A NUL would end the name early in the system calls, which would then act on a shorter name
    // than the one checked.
    if (path.find('\0') != std::string_view::npos || !take_drive(path, drive))
        return false;
    if (drive < 0)
        drive = dos_get_drive();
    int root_fd = root(drive);
    if (root_fd < 0)
        return false;
    // The inner join turns the current directory into names and the outer one applies the path:
    // with KELVANE current on C, "C:HELP" becomes KELVANE, HELP, while "C:\HELP" is HELP alone.
    DosNames wanted = join_dos_names(join_dos_names({}, dos_current_dir(drive)), path);

    out = DosEntry();
    out.dir.drive = drive;
    out.dir.path = {root_fd};
    out.exists = true;
    int links = 0;
    // All names but the last must be directories. Adding to i rather than subtracting from the
    // size keeps the empty list of a root from wrapping round.
    for (std::size_t i = 0; i + 1 < wanted.size(); i++) {
        std::string name = lookup(out.dir.fd(), wanted[i]);
        if (name.empty() || !descend(out.dir, name, links))
            return false;
        out.names.push_back(name);
    }
    // Taken before the last name is added, so dir.names describes the holding directory and
    // out.names the whole path.
    out.dir.names = out.names;
    if (wanted.empty())
        return true;
    std::string name = lookup(out.dir.fd(), wanted.back());
    // A missing last name is still a success, so that a caller can create it; exists tells the two
    // apart.
    if (name.empty()) {
        out.exists = false;
        out.name = wanted.back();
        out.names.push_back(out.name);
        return true;
    }
    out.names.push_back(name);
    std::string target;
    // Following moves out.dir to where the target lies, while out.names keeps the link's own DOS
    // name. A link that cannot be followed fails the whole look-up.
    if (follow_last && read_link(out.dir.fd(), name, target))
        return walk_link(out.dir, name, links, &out.name);
    out.name = name;
    return true;
}

bool DosWalk::enter(const DosEntry &entry, DosDir &out)
{
    if (!entry.exists)
        return false;
    out = entry.dir;
    out.names = entry.names;
    if (entry.name.empty())
        return true;
    // Fails for a file, and also for a link that find was told not to follow, because child opens
    // no links.
    int fd = child(entry.dir.fd(), entry.name);
    if (fd < 0)
        return false;
    out.path.push_back(fd);
    return true;
}

bool DosWalk::open_directory(std::string_view path, DosDir &out)
{
    DosEntry entry;
    return find(path, entry) && enter(entry, out);
}

bool DosWalk::follow(const DosDir &dir, const std::string &name, DosDir &where,
                     std::string &final_name)
{
    where = dir;
    // Each call starts a fresh link count. On failure where may already have moved away from dir.
    int links = 0;
    return walk_link(where, name, links, &final_name);
}
