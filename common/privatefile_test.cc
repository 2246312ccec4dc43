// The private-file module in both of its forms: the unnamed file and the
// named one that file systems without unnamed files get.
#include "privatefile.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs each test once per form, as the suite at the end instantiates it, so an expectation without
// a GetParam() branch must hold for both forms. Every test gets a fresh folder with "dir" inside
// it: files are made in dir, and what must stay untouched lies beside it, where listing() does not
// see it. The tests share the prefix and counter in names with the code under test, and
// private_name() rebuilds the names to compare against.
class PrivateFiles : public testing::TestWithParam<PrivateForm> {
  protected:
    std::string path; // the directory the files go in
    // The parent of path and the root of all that a test makes, so removing it clears everything.
    std::string outside;
    int dir = -1;
    PrivateNames names;
    mode_t old_mask = 0;

    void SetUp() override
    {
        std::string base = testing::TempDir() + "privatefile_test.XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in
        // NUL.
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        outside = name.data();
        path = outside + "/dir";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        dir = hold_directory(path.c_str());
        ASSERT_GE(dir, 0);
        // In process 42 the prefix is ".test-42-", and the first private name is ".test-42-0".
        std::snprintf(names.prefix, sizeof names.prefix, ".test-%d-", static_cast<int>(::getpid()));
        // The umask belongs to the whole process and lowers the mode of new files. Fixing it makes
        // the mode checks independent of the caller's setting; TearDown puts the old one back.
        old_mask = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(old_mask);
        ::close(dir);
        std::string command = "rm -rf '" + outside + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string private_name(int number) const
    {
        return names.prefix + std::to_string(number);
    }
    // Includes names that start with a dot, as the private ones do. Sorted, because readdir
    // promises no order and the tests compare whole lists.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> got;
        DIR *d = ::opendir(path.c_str());
        while (struct dirent *e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                got.push_back(e->d_name);
        if (d)
            ::closedir(d);
        std::sort(got.begin(), got.end());
        return got;
    }
    // Returns void because a failing ASSERT returns from its function without a value. It leaves
    // only this helper, not the test that called it.
    static void put(const std::string &file, const std::string &text)
    {
        std::FILE *f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    static std::string contents(const std::string &file)
    {
        return whole_file(file);
    }
    // A file and a link to a file outside, under the first two private
    // names, as a hostile neighbour in a shared directory would plant them.
    void plant_first_two_names()
    {
        put(outside + "/victim", "keep me");
        put(path + "/" + private_name(0), "someone else's");
        // Opening this name without O_EXCL would follow the link and write into the victim.
        ASSERT_EQ(::symlink((outside + "/victim").c_str(), (path + "/" + private_name(1)).c_str()),
                  0);
    }
    void expect_planted_untouched()
    {
        EXPECT_EQ(contents(outside + "/victim"), "keep me");
        EXPECT_EQ(contents(path + "/" + private_name(0)), "someone else's");
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(::lstat((path + "/" + private_name(1)).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    static void write_text(int fd, const std::string &text)
    {
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

TEST_P(PrivateFiles, ANewFileHasNoOtherNameUntilItIsWhole)
{
    PrivateFile file;
    ASSERT_TRUE(file.create(dir, names, 0640, GetParam()));
    write_text(file.fd(), "new");
    // Unnamed where the file system allows: a kill now leaves nothing.
    if (GetParam() == PrivateForm::unnamed_first)
        EXPECT_EQ(listing(), std::vector<std::string>{});
    else
        EXPECT_EQ(listing(), std::vector<std::string>{private_name(0)});
    ASSERT_EQ(file.commit("target", true), CommitResult::committed);
    EXPECT_EQ(listing(), std::vector<std::string>{"target"});
    EXPECT_EQ(contents(path + "/target"), "new");
    struct stat st;
    ASSERT_EQ(::stat((path + "/target").c_str(), &st), 0);
    // The mask drops the file type bits. 0640 has none of the bits in umask 022, so it comes
    // through whole.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(PrivateFiles, ReplacesAnOldFileAndBreaksItsLinksPastTakenNames)
{
    put(path + "/target", "old");
    // A second hard link to the old file's inode: writing the target in place would change this
    // name too, while putting a new file under the name leaves it "old".
    ASSERT_EQ(::link((path + "/target").c_str(), (outside + "/other").c_str()), 0);
    plant_first_two_names();
    PrivateFile file;
    ASSERT_TRUE(file.create(dir, names, 0600, GetParam()));
    write_text(file.fd(), "new");
    ASSERT_EQ(file.commit("target", false), CommitResult::committed);
    EXPECT_EQ(contents(path + "/target"), "new");
    EXPECT_EQ(contents(outside + "/other"), "old") << "written through a link to the old file";
    EXPECT_EQ(listing(), (std::vector<std::string>{private_name(0), private_name(1), "target"}));
    expect_planted_untouched();
    // Numbers 0 and 1 are taken, 2 is used, so 3 is next. That holds for the unnamed form as well:
    // linkat cannot replace an existing target, so the file first gets a private name that can be
    // renamed over it.
    EXPECT_EQ(names.next, 3u);
}

TEST_P(PrivateFiles, DiscardedOrDroppedLeavesNothing)
{
    put(path + "/target", "old");
    {
        // Neither committed nor discarded: the destructor at the end of the block has to remove
        // it. Both files are open at once and draw on the same counter.
        PrivateFile dropped;
        ASSERT_TRUE(dropped.create(dir, names, 0600, GetParam()));
        write_text(dropped.fd(), "new");
        PrivateFile discarded;
        ASSERT_TRUE(discarded.create(dir, names, 0600, GetParam()));
        write_text(discarded.fd(), "new");
        // An error that file calls do not set, so finding it afterwards shows that discard kept
        // errno.
        errno = EDOM;
        discarded.discard();
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(discarded.fd(), -1);
        // A discarded file can no longer be committed, and the attempt must leave the old target
        // alone.
        EXPECT_EQ(discarded.commit("target", false), CommitResult::name_failed);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"target"});
    EXPECT_EQ(contents(path + "/target"), "old");
}

TEST_P(PrivateFiles, AFinalNameThatCannotBeTakenLeavesNoFile)
{
    // A directory holds the final name, and rename refuses to put a file over one with EISDIR.
    ASSERT_EQ(::mkdir((path + "/target").c_str(), 0755), 0);
    PrivateFile file;
    ASSERT_TRUE(file.create(dir, names, 0600, GetParam()));
    write_text(file.fd(), "new");
    EXPECT_EQ(file.commit("target", true), CommitResult::name_failed);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(file.fd(), -1);
    // The one entry left is the directory itself; the private name must be gone too.
    EXPECT_EQ(listing(), std::vector<std::string>{"target"});
}

TEST_P(PrivateFiles, AScratchFileHasNoNameAndIsOursAlone)
{
    plant_first_two_names();
    int fd = open_scratch_file(dir, names, GetParam());
    ASSERT_GE(fd, 0);
    write_text(fd, "strip");
    char back[8] = {};
    // pread takes its own offset, since the write left the file position at 5. Eight bytes are
    // asked for and five come back; the zeroed rest of the array ends the string.
    EXPECT_EQ(::pread(fd, back, sizeof back, 0), 5);
    EXPECT_STREQ(back, "strip");
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A link count of 0 means that no directory holds a name for the file, in either form.
    EXPECT_EQ(st.st_nlink, 0u);
    ::close(fd);
    EXPECT_EQ(listing(), (std::vector<std::string>{private_name(0), private_name(1)}));
    expect_planted_untouched();
}

// Reports failure by its result instead of an assertion, as its caller needs. The text goes out in
// a single write because the kernel accepts an id map only that way.
bool write_text(const char *path, const std::string &text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that it runs after a short write too.
    return ::close(fd) == 0 && whole;
}

// In a mount namespace of this process's own: root's, or a user's in a
// user namespace where he is himself alone and may mount.
bool own_mount_namespace()
{
    if (::geteuid() == 0)
        return ::unshare(CLONE_NEWNS) == 0;
    // Read before unshare: in the new user namespace the ids are unmapped until the maps are
    // written, and would read as the overflow id.
    std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    // The order matters: without privilege, gid_map can be written only after setgroups is denied.
    // A map such as "1000 1000 1" gives the id inside, the id outside and a count of one.
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           write_text("/proc/self/setgroups", "deny") &&
           write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
           write_text("/proc/self/gid_map", gid + " " + gid + " 1");
}

// Without /proc an unnamed file could not be named at the commit (short of
// a capability), so a file to commit is named from the start; scratch
// files need no name and stay unnamed. In a child with /proc hidden.
TEST_P(PrivateFiles, WithoutProcAFileToCommitIsNamedFromTheStart)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The namespace change and the hidden /proc stay in the child, which sends its verdict back as
    // text through the pipe.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // Returns "skip" when the setup is not permitted, an empty string when all went well, else
        // what went wrong.
        auto fault = [&]() -> std::string {
            // Mounts are made private before /proc is covered; with shared propagation the tmpfs
            // could spread to the namespace the child came from.
            if (!own_mount_namespace() ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                return "skip";
            PrivateFile file;
            if (!file.create(dir, names, 0600, GetParam()))
                return "create failed";
            // Holds for both forms: even unnamed_first must fall back to a name here.
            if (listing() != std::vector<std::string>{private_name(0)})
                return "no private name while written";
            if (::write(file.fd(), "new", 3) != 3 ||
                file.commit("target", true) != CommitResult::committed)
                return "commit failed";
            if (listing() != std::vector<std::string>{"target"} ||
                contents(path + "/target") != "new")
                return "not committed whole";
            int fd = open_scratch_file(dir, names, GetParam());
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink != 0 ||
                listing() != std::vector<std::string>{"target"})
                return "scratch file named";
            return "";
        };
        std::string text = fault();
        ssize_t ignored = ::write(report[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[128];
    // Ends when the last write end is closed, which is why the parent closes its own copy before
    // reading.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (text == "skip")
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    EXPECT_EQ(text, "");
}

INSTANTIATE_TEST_SUITE_P(Forms, PrivateFiles,
                         testing::Values(PrivateForm::unnamed_first, PrivateForm::named),
                         [](const testing::TestParamInfo<PrivateForm> &info) {
                             // Becomes part of the test's name, where gtest allows only letters,
                             // digits and underscores.
                             return info.param == PrivateForm::named ? "named" : "unnamed_first";
                         });

// Every private name taken: the named form gives up with EEXIST, and takes
// none of them.
// The test's own names, "p0" and on.
std::string taken_name(int i)
{
    std::string name = "p";
    name += std::to_string(i);
    return name;
}

TEST(PrivateFilesNamed, EveryNameTakenFailsAndTouchesNone)
{
    char base[] = "/tmp/privatefile_full.XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    int dir = hold_directory(base);
    ASSERT_GE(dir, 0);
    PrivateNames names;
    std::snprintf(names.prefix, sizeof names.prefix, "p");
    // Takes p0 to p999, the whole run of names that the search is expected to try.
    for (int i = 0; i < 1000; i++) {
        int fd = ::openat(dir, taken_name(i).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    PrivateFile file;
    errno = 0;
    EXPECT_FALSE(file.create(dir, names, 0600, PrivateForm::named));
    EXPECT_EQ(errno, EEXIST);
    // The search starts at next, so without this reset the second call could begin beyond the
    // taken names and find a free one.
    names.next = 0;
    errno = 0;
    EXPECT_EQ(open_scratch_file(dir, names, PrivateForm::named), -1);
    EXPECT_EQ(errno, EEXIST);
    struct stat st;
    // p1000 was free all along; its absence shows that the search stopped short of it.
    EXPECT_NE(::fstatat(dir, "p1000", &st, 0), 0);
    int left = 0;
    // Counts the names that still exist with size 0, so a file removed or written to lowers the
    // sum.
    for (int i = 0; i < 1000; i++)
        left += ::fstatat(dir, taken_name(i).c_str(), &st, 0) == 0 && st.st_size == 0;
    EXPECT_EQ(left, 1000);
    ::close(dir);
    ASSERT_EQ(std::system(("rm -rf '" + std::string(base) + "'").c_str()), 0);
}

TEST(HoldDirectory, OnlyADirectoryIsHeld)
{
    errno = 0;
    EXPECT_EQ(hold_directory("/nonexistent/privatefile"), -1);
    EXPECT_EQ(errno, ENOENT);
    // A link to the running test's executable: it exists but is no directory, so the error differs
    // from that of a missing path.
    EXPECT_EQ(hold_directory("/proc/self/exe"), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
