// kvcfg's dialogues on a pipe and a memory stream, and its saves.
#include "kvcfg.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a dialogue step with the answers as its input; returns what it wrote.
template <typename Step>
std::string dialogue(const std::string &answers, Step step)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The answers are written before the step runs, so they must fit the pipe's buffer, as these
    // few bytes do. With the write end closed, a read past the last answer meets the end of input
    // instead of waiting.
    EXPECT_EQ(::write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ::close(fds[1]);
    set_console_input(fds[0]);
    char *text = nullptr;
    std::size_t size = 0;
    console_out = open_memstream(&text, &size);
    step();
    // Closing the stream brings text and size up to date, so neither is read before it; the buffer
    // is then ours to free.
    std::fclose(console_out);
    console_out = stdout;
    ::close(fds[0]);
    std::string out(text, size);
    std::free(text);
    return out;
}

// The listing expected for a run of devices. The blank in "% 2d" stands where a sign would, so 9
// gives " 9." but 10 gives " 10.", one column wider.
std::string rows(int from, int to)
{
    std::string s;
    char line[64];
    for (int i = from; i <= to; i++) {
        std::snprintf(line, sizeof line, "% 2d.  Device %d\n", i, i);
        s += line;
    }
    return s;
}

// The entries are built from pointers into labels, so labels has its full size from the start:
// growing it could move strings whose c_str is already taken.
struct Table {
    std::vector<std::string> labels;
    std::vector<device_entry> entries;
    explicit Table(int count) : labels(count)
    {
        for (int i = 0; i < count; i++) {
            labels[i] = "Device " + std::to_string(i + 1);
            entries.push_back({labels[i].c_str(), "kw"});
        }
    }
};

// Shown numbers count from 1, the result from 0. With 22 devices the first ENTER passes the pause
// after row 21 and "22" gives index 21. With 43 there are pauses after rows 21 and 42, and the
// third ENTER takes default 1, index 0.
TEST(ChooseDevice, PagesAt21Rows)
{
    const std::string more = "\n-- Press ENTER for more. --";
    const struct {
        int count;
        const char *answers;
        int default_number;
        int chosen;
        std::string listing;
    } cases[] = {
        {22, "\n22\n", 3, 21, rows(1, 21) + more + rows(22, 22)},
        {43, "\n\n\n", 1, 0, rows(1, 21) + more + rows(22, 42) + more + rows(43, 43)},
    };
    for (const auto &c : cases) {
        Table table(c.count);
        // No case expects -2, so a step that never sets the result fails.
        int chosen = -2;
        std::string out = dialogue(c.answers, [&] {
            chosen = choose_device(table.entries.data(), c.count, c.default_number);
        });
        EXPECT_EQ(out, c.listing + "\nSelect device # or ? to repeat list<" +
                           std::to_string(c.default_number) + ">: ")
            << c.count << " devices";
        EXPECT_EQ(chosen, c.chosen) << c.count << " devices";
    }
}

// A default outside the table, -4, becomes 1. An answer with no number takes the default, and text
// after leading digits is ignored. A number outside 1 to 2 is refused and asked for again without
// the list, while ? prints the list again.
TEST(ChooseDevice, Answers)
{
    Table table(2);
    const struct {
        const char *answers;
        int default_number;
        int chosen;
        const char *after_list; // what follows the first listing
    } cases[] = {
        {"\n", 2, 1, "\nSelect device # or ? to repeat list<2>: "},
        {"\n", -4, 0, "\nSelect device # or ? to repeat list<1>: "},
        {"x\n", 2, 1, "\nSelect device # or ? to repeat list<2>: "},
        {"2\n", 1, 1, "\nSelect device # or ? to repeat list<1>: "},
        {"  1junk\n", 2, 0, "\nSelect device # or ? to repeat list<2>: "},
        {"0\n3\n1\n", 2, 0,
         "\nSelect device # or ? to repeat list<2>: Invalid selection.\n"
         "\nSelect device # or ? to repeat list<2>: Invalid selection.\n"
         "\nSelect device # or ? to repeat list<2>: "},
        {"?\n2\n", 1, 1,
         "\nSelect device # or ? to repeat list<1>:  1.  Device 1\n 2.  Device 2\n"
         "\nSelect device # or ? to repeat list<1>: "},
        {"123\n1\n", 1, 0,
         "\nSelect device # or ? to repeat list<1>: Invalid selection.\n"
         "\nSelect device # or ? to repeat list<1>: "},
    };
    for (const auto &c : cases) {
        int chosen = -2;
        std::string out = dialogue(c.answers, [&] {
            chosen = choose_device(table.entries.data(), 2, c.default_number);
        });
        EXPECT_EQ(chosen, c.chosen) << c.answers;
        EXPECT_EQ(out, rows(1, 2) + c.after_list) << c.answers;
    }
}

// Here numbers start at 0 and are returned as typed. "-" has no digits and takes the default,
// while "-1" is a number out of range and is refused; "12" is refused whole, not read as 1.
TEST(ChooseFromMenu, Answers)
{
    const char *const items[] = {"Zero", "One", "Two"};
    const std::string list = " 0.  Zero\n 1.  One\n 2.  Two\n";
    const std::string prompt = "\nEnter Selection<0>: ";
    const std::string invalid = "Invalid selection.\n";
    const struct {
        const char *answers;
        int chosen;
        int invalid_count;
    } cases[] = {
        {"\n", 0, 0},         {"x\n", 0, 0},        {"1x\n", 1, 0},     {"2\n", 2, 0},
        {" \t2\n", 2, 0},     {"+1\n", 1, 0},       {"3\n1\n", 1, 1},   {"12\n2\n", 2, 1},
        {"-1\n0\n", 0, 1},    {"-\n", 0, 0},        {"02\n", 2, 0},     {"123\n\n", 0, 1},
        {"3\n-5\n99\n1\n", 1, 3},
    };
    for (const auto &c : cases) {
        int chosen = -2;
        std::string out = dialogue(c.answers, [&] { chosen = choose_from_menu(items, 3); });
        EXPECT_EQ(chosen, c.chosen) << c.answers;
        // The list appears once; each refusal adds its message and a new prompt, so "3", "-5",
        // "99", "1" gives three such pairs after the first prompt.
        std::string want = list + prompt;
        for (int i = 0; i < c.invalid_count; i++)
            want += invalid + prompt;
        EXPECT_EQ(out, want) << c.answers;
    }
}

// The 80-byte buffer holds 79 characters and the terminating zero. The other 21 of the 100 typed
// must be discarded, or the second read would return them instead of "next".
TEST(ReadAnswer, KeepsSeventyNineCharactersAndDropsTheRestOfTheLine)
{
    std::string first, second;
    dialogue(std::string(100, 'a') + "\nnext\n", [&] {
        char answer[80];
        read_answer(answer, sizeof answer);
        first = answer;
        read_answer(answer, sizeof answer);
        second = answer;
    });
    EXPECT_EQ(first, std::string(79, 'a'));
    EXPECT_EQ(second, "next");
}

TEST(ReadAnswer, EndOfInputEndsTheProgramAsABreakDoes)
{
    // Begun without a valid file, kvcfg's break removes the file it may
    // have written; the console's own action would leave it, with the
    // same status.
    char folder[] = "/tmp/kvcfg_test.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::snprintf(cfg_path, sizeof cfg_path, "%s/kelvane.cfg", folder);
    // The flag is global, so it is put back at the end for the other tests. The 0 set next stands
    // for a start without a valid file.
    const auto started_configured = kvcfg.started_configured;
    kvcfg.started_configured = 0;
    set_console_break(kvcfg_break);
    const struct {
        const char *name;
        void (*read)();
    } reads[] = {
        {"read_answer", [] {
             char answer[80];
             read_answer(answer, sizeof answer);
         }},
        {"read_pause", [] { read_pause(); }},
    };
    for (const auto &r : reads) {
        // Made afresh for each read, because the break in the round before should have removed it.
        std::FILE *f = std::fopen(cfg_path, "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // The exit happens in a child process, so the test goes on here and can look for what the
        // child did to the file.
        EXPECT_EXIT(dialogue("", r.read), testing::ExitedWithCode(1), "") << r.name;
        EXPECT_NE(::access(cfg_path, F_OK), 0) << r.name << ": the break's action did not run";
        ::unlink(cfg_path);
    }
    kvcfg.started_configured = started_configured;
    ASSERT_EQ(::rmdir(folder), 0);
}

// The console knows no program: the end of input takes the action set, or
// ends the run with status 1 when none is.
TEST(ReadAnswer, EndOfInputTakesTheBreakActionSet)
{
    // Status 3 tells the action set here from the console's own ending, which gives 1.
    set_console_break([] { std::_Exit(3); });
    EXPECT_EXIT(dialogue("", [] { read_pause(); }), testing::ExitedWithCode(3), "");
    set_console_break(nullptr);
    EXPECT_EXIT(dialogue("", [] { read_pause(); }), testing::ExitedWithCode(1), "");
    set_console_break(kvcfg_break);
}

// Gives each test a new folder of its own and points the program's global paths into it, so that
// saves and the removal of leftovers work there.
class SaveConfig : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char name[] = "/tmp/kvcfg_test.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        std::snprintf(program_dir, sizeof program_dir, "%s", dir.c_str());
        std::snprintf(cfg_path, sizeof cfg_path, "%s/kelvane.cfg", dir.c_str());
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string contents() const
    {
        return whole_file(cfg_path);
    }
    // Not a count: 1 when the folder holds exactly one entry, 0 for none or several. The -A is
    // needed because the private files' names begin with a dot, and plain ls would pass over them.
    int entries() const
    {
        std::string command = "test $(ls -A '" + dir + "' | wc -l) -eq 1";
        return std::system(command.c_str()) == 0 ? 1 : 0;
    }
};

// The nine lines are the header, the reserved text of 20 blanks and seven keywords; display 1 is
// written as "vmi" on the last.
TEST_F(SaveConfig, WritesNineLinesAndReadsThemBack)
{
    config_record record;
    clear_config(record);
    record.display = 1;
    save_config(record);
    EXPECT_EQ(contents(), "Configuration Description -- Kelvane " KV_PRODUCT_VERSION " -- Brennick, Inc. -- v1.0\n"
                          "                    \nlc7\ncom1\nnone\ncom1\nnone\ncom1\nvmi\n");
    EXPECT_EQ(entries(), 1) << "a temporary file was left";
    config_record back;
    clear_config(back);
    // Differs from the 1 saved, so the check below passes only if the load sets it.
    back.display = 0;
    EXPECT_EQ(load_config(back, true), 1);
    EXPECT_EQ(back.display, 1);
    EXPECT_EQ(back.plotter, 0);
    EXPECT_STREQ(back.reserved_text, "                    ");
}

TEST_F(SaveConfig, ReplacesTheOldFileAndKeepsItsMode)
{
    std::FILE *f = std::fopen(cfg_path, "w");
    std::fputs("old\n", f);
    std::fclose(f);
    // Under the common umask 022 a newly created file would get 0644, so finding 0640 after the
    // save shows that the old mode was carried over.
    ASSERT_EQ(::chmod(cfg_path, 0640), 0);
    config_record record;
    clear_config(record);
    std::snprintf(record.reserved_text, sizeof record.reserved_text, "word");
    save_config(record);
    EXPECT_EQ(contents(), "Configuration Description -- Kelvane " KV_PRODUCT_VERSION " -- Brennick, Inc. -- v1.0\n"
                          "word\nlc7\ncom1\nnone\ncom1\nnone\ncom1\nvga\n");
    struct stat st;
    ASSERT_EQ(::stat(cfg_path, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveConfig, AFileThatCannotBePutInPlaceEndsTheProgram)
{
    // With a directory in its place, a regular file can neither be opened for writing there nor
    // renamed over it.
    ASSERT_EQ(::mkdir(cfg_path, 0755), 0);
    config_record record;
    clear_config(record);
    EXPECT_EXIT(save_config(record), testing::ExitedWithCode(1),
                "^Error opening " + std::string(cfg_path) + "\n$");
    EXPECT_EQ(entries(), 1) << "a temporary file was left";
}

// Two minutes old.
void age(const std::string &file, int flags)
{
    struct timespec aged = {::time(nullptr) - 120, 0};
    struct timespec times[2] = {aged, aged};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, flags), 0);
}

// Only our own private files go, and only once they are old: a run beside
// this one may be between naming its file and putting it in place.
TEST_F(SaveConfig, OldPrivateFilesOfOursAreRemoved)
{
    // A name must be ".kelvane.cfg.", digits, a hyphen, digits and nothing more, and the file must
    // be old as well: ".kelvane.cfg.123-0" goes when aged and stays when fresh.
    const struct {
        const char *name;
        bool old;
        bool removed;
    } cases[] = {
        {".kelvane.cfg.123-0", true, true},   {".kelvane.cfg.7-41", true, true},
        {".kelvane.cfg.123-0", false, false}, {".kelvane.cfg.bak", true, false},
        {".kelvane.cfg.123-", true, false},   {".kelvane.cfg.-0", true, false},
        {".kelvane.cfg.1-2x", true, false},   {"kelvane.cfg.123-0", true, false},
    };
    for (const auto &c : cases) {
        std::string file = dir + "/" + c.name;
        std::FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        if (c.old)
            age(file, 0);
        remove_leftover_private_files();
        EXPECT_EQ(::access(file.c_str(), F_OK) != 0, c.removed) << c.name << " old " << c.old;
        ::unlink(file.c_str());
    }
    // A link is not ours to remove, whatever its name.
    std::string link = dir + "/.kelvane.cfg.123-0";
    // The target does not exist, so ageing and lstat must work on the link itself; following it
    // would fail. Name and age both match, so only being a link keeps it.
    ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
    age(link, AT_SYMLINK_NOFOLLOW);
    remove_leftover_private_files();
    struct stat st;
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);
}

} // namespace
