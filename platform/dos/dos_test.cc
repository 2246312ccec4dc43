// The DOS layer's units: the text rules of names and paths, then the drive
// table and the services on a real tree, the interpreter run through COMSPEC.
#include "dos.h"
#include "dospath.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- Text rules ----

struct JoinCase {
    // The directory to start from, in DOS form; names_of splits it before the join, so "\\" stands
    // for an empty list of names.
    const char *current;
    const char *text;
    const char *want;
};

// Joins onto an empty list, which is the root, so a table can write a directory as text. It uses
// the same join_dos_names that is under test, so a fault there can show in the starting directory
// as well as in the result.
DosNames names_of(const char *dos)
{
    return join_dos_names({}, dos);
}

TEST(DosPathText, JoinsOntoTheCurrentDirectory)
{
    // A leading slash of either kind drops the current directory, as "\\KELVANE" with "\\HELP"
    // gives "\\HELP". A ".." at the root stays there, so four of them from "\\KELVANE\\HELP" end
    // at "\\" and "..\\..\\etc\\passwd" becomes a name below the drive's own root. Three dots are
    // an ordinary name.
    const JoinCase cases[] = {
        {"\\", "KELVANE", "\\KELVANE"},
        {"\\KELVANE", "HELP", "\\KELVANE\\HELP"},
        {"\\KELVANE", "\\HELP", "\\HELP"},
        {"\\KELVANE", "/tools/kv", "\\tools\\kv"},
        {"\\KELVANE\\HELP", "..", "\\KELVANE"},
        {"\\KELVANE\\HELP", "..\\..\\..\\..", "\\"},
        {"\\", "..\\..\\etc\\passwd", "\\etc\\passwd"},
        {"\\A", ".\\B\\.\\C\\..", "\\A\\B"},
        {"\\", "\\\\HELP\\\\", "\\HELP"},
        {"\\A", "", "\\A"},
        {"\\A", "\\", "\\"},
        {"\\A", "...", "\\A\\..."},
    };
    // The result is turned back to text by dos_form, so doubled and trailing separators in the
    // input must have gone by then: "\\\\HELP\\\\" has to come back as "\\HELP".
    for (const JoinCase &c : cases)
        EXPECT_EQ(dos_form(join_dos_names(names_of(c.current), c.text)), c.want)
            << c.current << " + " << c.text;
}

TEST(DosPathText, TakesTheDrive)
{
    // Three outcomes are kept apart. A letter and colon give its index from A = 0 (C is 2, Z is
    // 25) and are cut from the text; no colon succeeds with -1, meaning the current drive; a colon
    // after something that is no letter fails, with -1 and the text untouched.
    struct {
        const char *text;
        bool ok;
        int drive;
        const char *rest;
    } cases[] = {
        {"C:\\KELVANE", true, 2, "\\KELVANE"},
        {"d:work", true, 3, "work"},
        {"Z:", true, 25, ""},
        {"\\KELVANE", true, -1, "\\KELVANE"},
        {"K", true, -1, "K"},
        {"1:\\X", false, -1, "1:\\X"},
        {"::", false, -1, "::"},
    };
    for (const auto &c : cases) {
        std::string_view text = c.text;
        // 99 is neither a drive nor -1, so a take_drive that returned without setting the number
        // would be caught by the check on drive.
        int drive = 99;
        EXPECT_EQ(take_drive(text, drive), c.ok) << c.text;
        EXPECT_EQ(drive, c.drive) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(DosPathText, MatchesNamesTheDosWay)
{
    // "*.*" takes a name without a dot and "READ.*" takes plain "READ", where a literal match
    // would insist on the dot. The pattern with many stars against a long run of A's has no match,
    // and a matcher that tried every way of sharing the letters out among the stars would take
    // very long to say so.
    struct {
        const char *pattern;
        const char *name;
        bool want;
    } cases[] = {
        {"*.*", "README", true},
        {"*.*", "kvdp.exe", true},
        {"*.*", "a.b.c", true},
        {"*.EXE", "install.exe", true},
        {"*.EXE", "install.exe.bak", false},
        {"INSTALL.EXE", "Install.Exe", true},
        {"INSTALL.EXE", "INSTALL.EX", false},
        {"?.TXT", "a.txt", true},
        {"?.TXT", "ab.txt", false},
        {"KV*.*", "kvps", true},
        {"KV*.*", "xkvps", false},
        {"READ.*", "READ", true},
        {"*", "x.y", true},
        {"*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
        {"", "", true},
        {"", "A", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_matches(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(DosPathText, InsideComparesWholeNames)
{
    // A folder lies inside itself, and a trailing slash on it makes no difference. "/tmp/cd"
    // begins with the text "/tmp/c" but is another name, so comparing prefixes alone would wrongly
    // accept it.
    EXPECT_TRUE(path_inside("/tmp/c", "/tmp/c"));
    EXPECT_TRUE(path_inside("/tmp/c", "/tmp/c/x"));
    EXPECT_TRUE(path_inside("/tmp/c/", "/tmp/c/x"));
    EXPECT_FALSE(path_inside("/tmp/c", "/tmp/cd"));
    EXPECT_FALSE(path_inside("/tmp/c", "/tmp"));
    EXPECT_TRUE(path_inside("/", "/etc"));
}

TEST(DosPathText, SplitsAtTheLastName)
{
    // The directory part keeps its final separator or colon, so directory followed by name gives
    // the path back. Dropping it would change the meaning: "A:" is drive A's current directory,
    // and "\\" is the root where "" is the current directory.
    struct {
        const char *path, *directory, *name;
    } cases[] = {
        {"A:\\HELP\\*.*", "A:\\HELP\\", "*.*"},
        {"A:*.*", "A:", "*.*"},
        {"A:", "A:", ""},
        {"*.*", "", "*.*"},
        {"\\X", "\\", "X"},
        {"A:/d/f", "A:/d/", "f"},
    };
    for (const auto &c : cases) {
        std::string directory, name;
        split_last_name(c.path, directory, name);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

// ---- The drive table on a real tree ----

class DosDrives : public ::testing::Test {
protected:
    // The root of the host tree a test works in. The tests build the host paths they expect from
    // it as text, so it is stored with symbolic links resolved.
    fs::path top;
    // Where the process stood before the test, to go back to before the tree is removed.
    fs::path old_cwd;

    // Builds the tree with mixed-case names on disk, so that lookups in capitals prove the case
    // rules. No drive is mapped here: a test sets its variables and working directory first and
    // then calls dos_start, which reads both.
    void SetUp() override
    {
        old_cwd = fs::current_path();
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/dos_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = fs::canonical(pattern);
        clear_dos_environment();
        make_dir("c/Kelvane/Help");
        make_file("c/Kelvane/ReadMe.TXT", "read me\n");
        make_dir("a/Disk");
        make_file("a/INSTALL.EXE", "MZ");
        make_dir("outside");
        make_file("outside/secret", "s\n");
    }

    // Leaves the tree before deleting it; otherwise the process would be left standing in a
    // removed directory and the next SetUp could not read its current path. The variables go too,
    // since the process environment outlives the fixture.
    void TearDown() override
    {
        fs::current_path(old_cwd);
        clear_dos_environment();
        fs::remove_all(top);
    }

    // Unsets the variables for the whole alphabet, not just the drives a test mapped, so that
    // neither the shell that started the tests nor an earlier case can add a drive or a directory.
    static void clear_dos_environment()
    {
        for (char d = 'A'; d <= 'Z'; d++) {
            ::unsetenv((std::string("DOS_DRIVE_") + d).c_str());
            ::unsetenv((std::string("DOS_CWD_") + d).c_str());
        }
        ::unsetenv("DOS_CURRENT_DRIVE");
        ::unsetenv("COMSPEC");
    }

    void make_dir(const std::string &name) { fs::create_directories(top / name); }
    void make_file(const std::string &name, const std::string &text)
    {
        // Parents are made on the way, so a test can name a file in a folder that does not exist
        // yet, such as "disk2/TWO.TXT".
        fs::create_directories((top / name).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is written
        // out before the next line reads the file or runs it as a script.
        std::ofstream(top / name) << text;
    }
    // Sets only the variable. Choosing the current drive from it needs a dos_start afterwards, but
    // a drive's root follows a later change at once, as the disk change test shows.
    void map(char drive, const std::string &name)
    {
        ::setenv((std::string("DOS_DRIVE_") + drive).c_str(), (top / name).c_str(), 1);
    }
    std::string read(const std::string &name)
    {
        return whole_file(top / name);
    }
    // The usual two drives, started from outside both.
    void start_c_and_a()
    {
        map('C', "c");
        map('A', "a");
        fs::current_path(top / "outside");
        dos_start();
    }
};

TEST_F(DosDrives, ResolvesNamesOfAnyCase)
{
    start_c_and_a();
    HostPath p;
    ASSERT_TRUE(dos_resolve("c:\\KELVANE\\help", p));
    EXPECT_TRUE(p.exists);
    EXPECT_EQ(p.host, (top / "c/Kelvane/Help").string());
    EXPECT_EQ(dos_form(p.names), "\\Kelvane\\Help");

    // The third ".." is already at the root and stays there, then KELVANE is found as Kelvane. NEW
    // is missing but its directory exists, so the path resolves with exists false and the name as
    // typed, which is what making a new entry needs.
    ASSERT_TRUE(dos_resolve("C:\\KELVANE\\HELP\\..\\..\\..\\KELVANE\\NEW", p));
    EXPECT_FALSE(p.exists);
    EXPECT_EQ(p.host, (top / "c/Kelvane/NEW").string());

    // Unlike a missing last name, these fail outright: a missing directory on the way, a file used
    // as a directory, and a drive that is not mapped.
    EXPECT_FALSE(dos_resolve("C:\\NOWHERE\\NEW", p));
    EXPECT_FALSE(dos_resolve("C:\\KELVANE\\README.TXT\\NEW", p));
    EXPECT_FALSE(dos_resolve("Q:\\", p));
    EXPECT_TRUE(dos_file_exists("C:\\kelvane\\readme.txt"));
    // The directory resolves and exists, yet the answer is false, because dos_file_exists accepts
    // regular files only.
    EXPECT_FALSE(dos_file_exists("C:\\KELVANE\\HELP"));
    EXPECT_FALSE(dos_file_exists("C:\\KELVANE\\README.TX"));
}

TEST_F(DosDrives, TheLabelIsNoFileOfTheDisk)
{
    make_file("c/.volume", "HARD DISK\n");
    start_c_and_a();
    for (const char *path : {"C:\\.volume", "C:\\.VOLUME", "C:\\.Volume"}) {
        HostPath p;
        // Either answer will do, a refusal or a name reported as missing; what must not happen is
        // that the label resolves as an existing entry.
        EXPECT_FALSE(dos_resolve(path, p) && p.exists) << path;
        EXPECT_FALSE(dos_file_exists(path)) << path;
        EXPECT_EQ(dos_mkdir(path), -1) << path;
    }
    // The host may tell case apart, so a mkdir of ".VOLUME" could succeed beside ".volume" if only
    // the exact spelling were refused. Both the label's text and the absence of a second entry are
    // checked.
    EXPECT_EQ(read("c/.volume"), "HARD DISK\n");
    EXPECT_FALSE(fs::exists(top / "c/.VOLUME"));
}

TEST_F(DosDrives, ExactCaseWinsAmongSeveral)
{
    make_file("c/x.txt", "lower");
    make_file("c/X.TXT", "upper");
    make_file("c/X.txt", "mixed");
    start_c_and_a();
    HostPath p;
    // Three entries fit this path when case is ignored; the one spelled exactly so is taken. The
    // next path, "x.Txt", has no exact match, and capitals sort before small letters, so X.TXT
    // comes first.
    ASSERT_TRUE(dos_resolve("C:\\X.txt", p));
    EXPECT_EQ(p.names.back(), "X.txt");
    ASSERT_TRUE(dos_resolve("C:\\x.Txt", p));
    EXPECT_EQ(p.names.back(), "X.TXT");  // first in byte order
}

TEST_F(DosDrives, NoPathLeadsOutOfItsDrive)
{
    fs::create_directory_symlink(top / "outside", top / "c/out");
    // Relative to the link's own folder c/Kelvane, the two ".." lead through c to the top of the
    // tree, so this leaves the drive without an absolute path.
    fs::create_directory_symlink("../../outside", top / "c/Kelvane/up");
    // The target does not exist, so following the link while creating something would make a file
    // outside the drive. The check for outside/newfile below would show that.
    fs::create_symlink(top / "outside/newfile", top / "c/dangling");
    fs::create_directory_symlink(top / "c/Kelvane", top / "c/inside");
    // Above the root onto a name the root holds, which a walk that stopped
    // at the root would find.
    fs::create_directory_symlink("../Kelvane", top / "c/stay");
    start_c_and_a();

    // Paths through links out of the drive are mixed with plain ones. In "C:..\\outside\\secret"
    // the ".." stops at C's root, so the search is for an "outside" folder within the drive, and
    // there is none.
    const char *refused[] = {"C:\\OUT", "C:\\OUT\\SECRET", "C:\\KELVANE\\UP\\SECRET",
                             "C:\\OUT\\NEW", "C:\\DANGLING", "/outside/secret",
                             "C:..\\outside\\secret", "\\..\\outside\\secret",
                             "C:\\STAY", "C:\\STAY\\README.TXT"};
    for (const char *path : refused) {
        HostPath p;
        EXPECT_FALSE(dos_resolve(path, p)) << path << " gave " << p.host;
        EXPECT_FALSE(dos_file_exists(path)) << path;
        EXPECT_EQ(dos_chdir(path), -1) << path;
    }
    EXPECT_EQ(dos_mkdir("C:\\OUT\\NEW"), -1);
    EXPECT_EQ(dos_mkdir("C:\\DANGLING"), -1);
    EXPECT_FALSE(fs::exists(top / "outside/NEW"));
    EXPECT_FALSE(fs::exists(top / "outside/newfile"));
    // The refused dos_chdir calls above must leave C's directory as it was.
    EXPECT_EQ(dos_current_dir(2), "\\");

    // A link that stays inside the drive is followed.
    EXPECT_TRUE(dos_file_exists("C:\\INSIDE\\README.TXT"));
    EXPECT_EQ(dos_chdir("C:\\INSIDE\\HELP"), 0);
    // The current directory is kept by the names walked, with the link's own name as on disk, so
    // it is \inside\Help and not the \Kelvane\Help it leads to.
    EXPECT_EQ(dos_current_dir(2), "\\inside\\Help");
}

TEST_F(DosDrives, AFloppyLinkIsADiskChange)
{
    make_dir("disk1");
    make_dir("disk2");
    make_file("disk1/ONE.DAT", "1");
    make_file("disk2/TWO.DAT", "2");
    fs::create_directory_symlink(top / "disk1", top / "floppy");
    map('A', "floppy");
    map('C', "c");
    fs::current_path(top / "c");
    dos_start();
    // Without a slash after the colon the name is looked up in drive A's current directory, here
    // its root, while C stays the current drive.
    EXPECT_TRUE(dos_file_exists("A:ONE.DAT"));
    EXPECT_FALSE(dos_file_exists("A:TWO.DAT"));
    fs::remove(top / "floppy");
    fs::create_directory_symlink(top / "disk2", top / "floppy");
    // dos_start is not called again: the link is followed afresh on access, so the new disk's
    // files appear and the old one's are gone.
    EXPECT_FALSE(dos_file_exists("A:ONE.DAT"));
    EXPECT_TRUE(dos_file_exists("A:TWO.DAT"));
    // So is re-pointing the variable.
    map('A', "disk1");
    EXPECT_TRUE(dos_file_exists("A:\\ONE.DAT"));
    EXPECT_EQ(dos_drive_root(0), (top / "disk1").string());
}

// One start: the drives to map, with folders relative to the top of the tree, the working
// directory, and the current drive (A = 0) and its directory expected after dos_start.
struct StartCase {
    const char *name;
    std::vector<std::pair<char, const char *>> drives;
    const char *cwd;
    int drive;
    const char *dir;
};

TEST_F(DosDrives, CurrentDriveAtStart)
{
    make_dir("c/Kelvane/Help/deep");
    // The deepest root holding the working directory wins: C is the whole tree and D is c/Kelvane,
    // so c/Kelvane/Help/deep starts on D (3) in \Help\deep. When none holds it, C is taken, or
    // without a C the lowest letter, which also settles equal roots: B before D.
    const StartCase cases[] = {
        {"longest match", {{'C', ""}, {'D', "c/Kelvane"}}, "c/Kelvane/Help/deep", 3, "\\Help\\deep"},
        {"drive root", {{'C', "c"}, {'A', "a"}}, "a", 0, "\\"},
        {"none holds it, C", {{'A', "a"}, {'C', "c"}}, "outside", 2, "\\"},
        {"none holds it, no C", {{'E', "a"}, {'G', "c"}}, "outside", 4, "\\"},
        {"equal roots, first letter", {{'D', "a"}, {'B', "a"}}, "a/Disk", 1, "\\Disk"},
    };
    for (const StartCase &c : cases) {
        // The letters of the case before would otherwise stay mapped and could win this one.
        clear_dos_environment();
        for (auto [letter, dir] : c.drives)
            map(letter, dir);
        fs::current_path(top / c.cwd);
        dos_start();
        EXPECT_EQ(dos_get_drive(), c.drive) << c.name;
        EXPECT_EQ(dos_current_dir(c.drive), c.dir) << c.name;
    }
}

TEST_F(DosDrives, WithoutVariablesDriveCIsTheWorkingDirectory)
{
    fs::current_path(top / "c");
    dos_start();
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_current_dir(2), "\\");
    EXPECT_EQ(fs::path(dos_drive_root(2)), top / "c");
    // The default gives a C only. A has no root text and cannot be made current.
    EXPECT_TRUE(dos_drive_root(0).empty());
    EXPECT_FALSE(dos_set_drive(0));
    EXPECT_TRUE(dos_file_exists("C:\\KELVANE\\README.TXT"));
    EXPECT_TRUE(dos_file_exists("KELVANE\\README.TXT"));
}

TEST_F(DosDrives, StateHandedDownByAParent)
{
    map('C', "c");
    map('A', "a");
    ::setenv("DOS_CURRENT_DRIVE", "A", 1);
    ::setenv("DOS_CWD_A", "\\Disk", 1);
    ::setenv("DOS_CWD_C", "\\Kelvane\\Help", 1);
    fs::current_path(top / "c");
    dos_start();
    EXPECT_EQ(dos_get_drive(), 0);
    EXPECT_EQ(dos_current_dir(0), "\\Disk");
    EXPECT_EQ(dos_current_dir(2), "\\Kelvane\\Help");
    // Starts from C's handed-down directory although A is current: \Kelvane\Help and ".." give
    // \Kelvane\README.TXT.
    EXPECT_TRUE(dos_file_exists("C:..\\README.TXT"));

    // A drive the parent names but which does not exist is not taken: the
    // working directory decides, the directories handed down still count.
    ::setenv("DOS_CURRENT_DRIVE", "Q", 1);
    ::setenv("DOS_CWD_C", "\\Kelvane", 1);
    fs::current_path(top / "c/Kelvane/Help");
    dos_start();
    // Q is not mapped, so the working directory picks C, and its place there, \Kelvane\Help,
    // replaces the handed-down \Kelvane. A keeps \Disk, which nothing contradicts.
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_current_dir(2), "\\Kelvane\\Help");
    EXPECT_EQ(dos_current_dir(0), "\\Disk");

    // A directory may carry its own drive, but not another's.
    ::setenv("DOS_CURRENT_DRIVE", "a", 1);
    ::setenv("DOS_CWD_A", "a:\\Disk", 1);
    ::setenv("DOS_CWD_C", "A:\\Kelvane", 1);
    dos_start();
    EXPECT_EQ(dos_get_drive(), 0);
    EXPECT_EQ(dos_current_dir(0), "\\Disk");
    // "A:\\Kelvane" given as C's directory names another drive, so it is dropped and C starts at
    // its root. The working directory is still in c/Kelvane/Help but is not used, since the drive
    // handed down is valid.
    EXPECT_EQ(dos_current_dir(2), "\\");
}

TEST_F(DosDrives, ChangingDirectoriesKeepsTheCurrentDrive)
{
    make_file("a/Disk/FILE", "f");
    start_c_and_a();
    ASSERT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_chdir("a:\\disk"), 0);
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_current_dir(0), "\\Disk");
    // Each drive has its own current directory: "A:FILE" is found in A's \Disk, while "FILE" is
    // sought on C, which is still current.
    EXPECT_TRUE(dos_file_exists("A:FILE"));
    EXPECT_FALSE(dos_file_exists("FILE"));

    EXPECT_EQ(dos_chdir("KELVANE"), 0);
    EXPECT_EQ(dos_chdir("HELP"), 0);
    EXPECT_EQ(dos_current_dir(2), "\\Kelvane\\Help");
    EXPECT_EQ(dos_chdir(".."), 0);
    EXPECT_EQ(dos_current_dir(2), "\\Kelvane");

    const char *refused[] = {"C:\\MISSING", "C:\\KELVANE\\README.TXT", "Q:\\", "", "1:\\"};
    for (const char *path : refused)
        EXPECT_EQ(dos_chdir(path), -1) << path;
    EXPECT_EQ(dos_current_dir(2), "\\Kelvane");
    EXPECT_EQ(dos_current_dir(0), "\\Disk");

    EXPECT_TRUE(dos_set_drive(0));
    EXPECT_EQ(dos_get_drive(), 0);
    EXPECT_TRUE(dos_file_exists("FILE"));
    // 3 is D, a letter with no mapping, and 26 is one past Z. Both are refused and A stays
    // current.
    EXPECT_FALSE(dos_set_drive(3));
    EXPECT_FALSE(dos_set_drive(26));
    EXPECT_EQ(dos_get_drive(), 0);
}

TEST_F(DosDrives, MakesDirectoriesWithTheGivenName)
{
    start_c_and_a();
    // The new folder keeps the case typed. The second attempt, in capitals, finds it regardless of
    // case and fails; a host that tells case apart would otherwise hold two folders with one DOS
    // name.
    EXPECT_EQ(dos_mkdir("C:\\KELVANE\\Api"), 0);
    EXPECT_TRUE(fs::is_directory(top / "c/Kelvane/Api"));
    EXPECT_EQ(dos_mkdir("C:\\KELVANE\\API"), -1);  // exists, in another case
    EXPECT_EQ(dos_mkdir("C:\\KELVANE\\README.TXT"), -1);
    EXPECT_EQ(dos_mkdir("C:\\NO\\SUCH"), -1);
    EXPECT_EQ(dos_mkdir("C:\\"), -1);
    EXPECT_EQ(dos_mkdir("D:\\X"), -1);
    // Counting the entries shows that the refused calls left nothing behind in the folder.
    int entries = 0;
    for (auto &e : fs::directory_iterator(top / "c/Kelvane")) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 3);  // Help, ReadMe.TXT, Api
}

TEST_F(DosDrives, NewDirectoriesTakeTheUmask)
{
    start_c_and_a();
    // The mask belongs to the whole process, so it is put back before the first ASSERT that could
    // leave the test early. Requested as 0777, the folders come out as 0777 without 022, which is
    // 0755, and without 077, which is 0700.
    mode_t old = ::umask(022);
    EXPECT_EQ(dos_mkdir("C:\\KELVANE\\OPEN"), 0);
    ::umask(077);
    EXPECT_EQ(dos_mkdir("C:\\KELVANE\\CLOSED"), 0);
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((top / "c/Kelvane/OPEN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((top / "c/Kelvane/CLOSED").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(DosDrives, ProgramPathInDosForm)
{
    fs::create_directory_symlink(top / "a", top / "floppy");
    fs::permissions(top / "a/INSTALL.EXE", fs::perms::owner_all);
    map('A', "floppy");
    map('C', "c");
    fs::current_path(top / "c");
    dos_start();
    std::string through_link = (top / "floppy/INSTALL.EXE").string();
    // Drive A is mapped through the link and the program is named through it too, yet its real
    // path lies in top/a. The match holds only when links are resolved on both sides.
    EXPECT_EQ(dos_program_path(through_link.c_str()), "A:\\INSTALL.EXE");
    std::string relative = "../a/INSTALL.EXE";
    EXPECT_EQ(dos_program_path(relative.c_str()), "A:\\INSTALL.EXE");
    std::string outside = (top / "outside/secret").string();
    // No drive holds this program, so the word comes back unchanged.
    EXPECT_EQ(dos_program_path(outside.c_str()), outside);

    // A bare word is searched on PATH.
    const char *old_path = std::getenv("PATH");
    // Copied, because the setenv that follows may invalidate the text getenv points to.
    std::string saved = old_path ? old_path : "";
    ::setenv("PATH", ("/nonexistent:" + (top / "a").string()).c_str(), 1);
    EXPECT_EQ(dos_program_path("INSTALL.EXE"), "A:\\INSTALL.EXE");
    // Not found there: the running executable itself.
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for the zero written below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    fs::path exe = self;
    ::setenv("DOS_DRIVE_E", exe.parent_path().c_str(), 1);
    // PATH leads to INSTALL.EXE, but host names are matched by case, so "install" is not found and
    // the running test program is used. Drive E is mapped to its folder so that the answer has a
    // DOS form.
    EXPECT_EQ(dos_program_path("install"), "E:\\" + exe.filename().string());
    ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(DosDrives, RunsTheCommandInterpreter)
{
    // The script writes down what it was given, separated by bars: argument count, arguments,
    // working directory and drive variables. The braces matter because "kill" makes it end itself
    // after writing, and otherwise it exits with 3.
    make_file("comspec.sh",
              "#!/bin/sh\n"
              "{ printf '%s|' \"$#\" \"$1\" \"$2\" \"$(pwd)\" \"$DOS_CURRENT_DRIVE\" \"$DOS_CWD_A\""
              " \"$DOS_CWD_C\" \"$DOS_DRIVE_A\" \"${DOS_CWD_D-unset}\"; } > \"$OUT\"\n"
              "case \"$2\" in kill) kill -TERM $$;; esac\n"
              "exit 3\n");
    fs::permissions(top / "comspec.sh", fs::perms::owner_all);
    ::setenv("OUT", (top / "out.txt").c_str(), 1);
    start_c_and_a();
    EXPECT_EQ(dos_run_command("COPY A:*.*>NUL"), -1);  // no COMSPEC

    ::setenv("COMSPEC", (top / "comspec.sh").c_str(), 1);
    ASSERT_EQ(dos_chdir("C:\\KELVANE\\HELP"), 0);
    ASSERT_EQ(dos_chdir("A:\\DISK"), 0);
    // Full of characters a shell would act on. The line must arrive whole as the second argument,
    // giving the count 2; had a shell read it on the way, touch would have made out.txt.bad.
    const char *line = "COPY A:*.* >NUL; touch \"$OUT.bad\" `x`";
    EXPECT_EQ(dos_run_command(line), 3);
    EXPECT_EQ(read("out.txt"), std::string("2|/C|") + line + "|" + (top / "c/Kelvane/Help").string() +
                                   "|C|\\Disk|\\Kelvane\\Help|" + (top / "a").string() + "|unset|");
    EXPECT_FALSE(fs::exists(top / "out.txt.bad"));

    // A command killed by a signal is reported as 128 plus its number, 143 for SIGTERM. With the
    // missing interpreter below the fork still succeeds, the exec fails and the child exits with
    // 127.
    EXPECT_NE(dos_run_command("kill"), 0);
    ::setenv("COMSPEC", (top / "missing").c_str(), 1);
    EXPECT_NE(dos_run_command("COPY"), 0);
}

void end_the_command(int)
{
    // Fit for a handler because it only reads the process number held in a sig_atomic_t and calls
    // kill.
    dos_end_command();
}

TEST_F(DosDrives, TheCommandCanBeEndedFromASignalHandler)
{
    // The command asks us to end it, and would run for a long time else.
    make_file("comspec.sh", "#!/bin/sh\nkill -USR1 $PPID\nexec sleep 60\n");
    fs::permissions(top / "comspec.sh", fs::perms::owner_all);
    ::setenv("COMSPEC", (top / "comspec.sh").c_str(), 1);
    start_c_and_a();
    struct sigaction action = {}, old = {};
    action.sa_handler = end_the_command;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    // The signal may come before the parent has noted the child's number, but signals are blocked
    // until then, so the handler finds it. The script's exec keeps that number, so the kill
    // reaches the sleep, and the status is 128 + 9 = 137.
    EXPECT_EQ(dos_run_command("COPY A:*.*"), 128 + SIGKILL);
    ::sigaction(SIGUSR1, &old, nullptr);
    dos_end_command();  // with none running: nothing to do
}

TEST_F(DosDrives, ChildFindsRelativeDrivesAndTheDefaultC)
{
    make_file("comspec.sh",
              "#!/bin/sh\n"
              "printf '%s|%s|%s' \"$DOS_DRIVE_A\" \"$DOS_DRIVE_C\" \"$DOS_CURRENT_DRIVE\" > \"$OUT\"\n");
    fs::permissions(top / "comspec.sh", fs::perms::owner_all);
    ::setenv("OUT", (top / "out.txt").c_str(), 1);
    ::setenv("COMSPEC", (top / "comspec.sh").c_str(), 1);

    fs::current_path(top / "c");
    dos_start();  // no variables: C is here
    EXPECT_EQ(dos_run_command("X"), 0);
    // No drive variable was set here, yet the child gets DOS_DRIVE_C with the default folder;
    // without it the child could not tell where C is. A stays empty.
    EXPECT_EQ(read("out.txt"), std::string("|").append((top / "c").string()) + "|C");

    fs::current_path(top);
    ::setenv("DOS_DRIVE_A", "a", 1);
    dos_start();
    EXPECT_EQ(dos_get_drive(), 0);
    EXPECT_EQ(dos_run_command("X"), 0);
    // The relative "a" is handed down as a full path, since the child is started in the current
    // drive's directory, where "a" would mean something else. C is empty: the default C exists
    // only when no drive is mapped.
    EXPECT_EQ(read("out.txt"), (top / "a").string() + "||A");
}

TEST_F(DosDrives, TheInterpreterSeesTheDrivesAsLeft)
{
    make_file("a/Disk/PART.PRD", "part");
    make_file("a/HELP/INDEX.HLP", "index");
    start_c_and_a();
    ::setenv("COMSPEC", DOSCMD_PATH, 1);
    ASSERT_EQ(dos_chdir("A:\\DISK"), 0);
    ASSERT_EQ(dos_chdir("C:\\KELVANE\\HELP"), 0);
    // The bare "A:" means A's current directory \Disk, and with no target the copy goes to C's,
    // \Kelvane\Help. The command can only know both from the state handed down.
    EXPECT_EQ(dos_run_command("COPY A:*.*>NUL"), 0);
    EXPECT_EQ(read("c/Kelvane/Help/PART.PRD"), "part");
    EXPECT_EQ(dos_run_command("COPY A:\\HELP\\*.*>NUL"), 0);
    EXPECT_EQ(read("c/Kelvane/Help/INDEX.HLP"), "index");
    EXPECT_EQ(dos_run_command("DEL PART.PRD>NUL"), 0);
    EXPECT_FALSE(fs::exists(top / "c/Kelvane/Help/PART.PRD"));

    // The interpreter's own failures come back: nothing to copy, a copy
    // onto itself, an unknown command.
    EXPECT_EQ(dos_run_command("COPY A:*.EXE>NUL"), 1);
    EXPECT_EQ(dos_run_command("COPY C:*.*>NUL"), 1);
    EXPECT_EQ(dos_run_command("FORMAT C:>NUL"), 1);
    // The commands ran in a child, so the drive and directory here are as they were.
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_current_dir(2), "\\Kelvane\\Help");
}

TEST_F(DosDrives, DrivesStayTheFoldersTheyWereAtTheStart)
{
    // Drive A is a link, as a floppy is; drive C a folder.
    fs::create_directory_symlink(top / "a", top / "floppy");
    make_file("disk2/TWO.TXT", "two");
    map('C', "c");
    map('A', "floppy");
    fs::current_path(top / "outside");
    dos_start();
    ::setenv("COMSPEC", DOSCMD_PATH, 1);
    // Drive C's folder swapped for a link to another, after the start.
    fs::rename(top / "c", top / "c.orig");
    fs::create_directory_symlink(top / "outside", top / "c");
    // The path top/c now leads to outside, but C still means the folder opened at the start, now
    // called c.orig. Looking the root up by its path again would make NEW in outside.
    EXPECT_EQ(dos_mkdir("C:\\NEW"), 0);
    EXPECT_TRUE(dos_file_exists("C:\\KELVANE\\README.TXT"));
    // The interpreter is a new process, so this holds only if the opened root itself is passed on
    // to it, not just the text of DOS_DRIVE_C.
    EXPECT_EQ(dos_run_command("COPY A:INSTALL.EXE C:\\NEW>NUL"), 0);
    EXPECT_EQ(read("c.orig/NEW/INSTALL.EXE"), "MZ");
    EXPECT_FALSE(fs::exists(top / "outside/NEW"));
    EXPECT_FALSE(fs::exists(top / "outside/INSTALL.EXE"));
    // Re-pointing the floppy's link is still a disk change, for us and the
    // interpreter.
    fs::remove(top / "floppy");
    fs::create_directory_symlink(top / "disk2", top / "floppy");
    EXPECT_TRUE(dos_file_exists("A:\\TWO.TXT"));
    EXPECT_EQ(dos_run_command("COPY A:TWO.TXT C:\\NEW>NUL"), 0);
    EXPECT_EQ(read("c.orig/NEW/TWO.TXT"), "two");
}

} // namespace
