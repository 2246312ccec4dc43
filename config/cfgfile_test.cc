// kelvane.cfg read back: paths, keywords and the nine lines in their odd
// forms.
#include "cfgfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Checks how kelvane.cfg is located and read back, mostly through tables of cases. load writes a
// text to a file of its own, points cfg_path at it, runs load_config and returns the result
// together with the record. file builds the nine lines around the two under test, so a case shows
// just what it varies. cfg_path is shared by the tests, so each one that loads sets it first.
struct KeywordCase {
    const char *text;
    int row;
    const char *folded;
};

TEST(FindKeyword, FoldsInPlaceAndMatchesWhole)
{
    // The folded text is checked for misses too: EGA finds no row but still becomes ega.
    const KeywordCase cases[] = {
        {"vga", 0, "vga"},   {"VGA", 0, "vga"},   {"VmI", 1, "vmi"},
        {"vga ", -1, "vga "}, {" vga", -1, " vga"}, {"EGA", -1, "ega"},
        {"", -1, ""},        {"vg", -1, "vg"},     {"vgaa", -1, "vgaa"},
    };
    for (const auto &c : cases) {
        // find_keyword writes into its text, so a literal from the table has to be copied first.
        char text[16];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(find_keyword(display_table, table_sizes.display, text), c.row) << c.text;
        EXPECT_STREQ(text, c.folded);
    }
}

TEST(FindKeyword, TakesTheFirstRowOfATable)
{
    // NONE folds to none in row 0, and smm stands in row 2, the last of its table, so both ends of
    // the search are reached.
    char text[] = "NONE";
    EXPECT_EQ(find_keyword(plotter_table, table_sizes.plotter, text), 0);
    char mouse[] = "smm";
    EXPECT_EQ(find_keyword(pointing_table, table_sizes.pointing, mouse), 2);
}

} // namespace

namespace {

struct PathCase {
    std::string program;
    std::string dir;
    std::string path;
};

TEST(MakePaths, DirectoryOfTheProgramsPath)
{
    // d78 is 78 characters long, a slash and 77 letters.
    const std::string a70(70, 'a'), d78 = "/" + std::string(77, 'd');
    const PathCase cases[] = {
        {"C:\\KELVANE\\KVCFG.EXE", "C:/KELVANE", "C:/KELVANE/kelvane.cfg"},
        {"/usr/local/bin/kvcfg", "/usr/local/bin", "/usr/local/bin/kelvane.cfg"},
        {"kvcfg", "", "/kelvane.cfg"},
        {"./kvcfg", ".", "./kelvane.cfg"},
        {"/kvcfg", "", "/kelvane.cfg"},
        {"a\\b/c\\kvcfg", "a/b/c", "a/b/c/kelvane.cfg"},
        // A deep directory is kept whole, never cut to one of its ancestors.
        {d78 + "/kvcfg", d78, d78 + "/kelvane.cfg"},
        {"/" + a70 + "/" + std::string(20, 'b') + "/kvcfg", "/" + a70 + "/" + std::string(20, 'b'),
         "/" + a70 + "/" + std::string(20, 'b') + "/kelvane.cfg"},
    };
    for (const auto &c : cases) {
        char dir[program_dir_size], path[cfg_path_size];
        split_program_path(c.program.c_str(), dir, path);
        // The expected side is a std::string, so the array is compared by its characters and not
        // by its address.
        EXPECT_EQ(dir, c.dir) << c.program;
        EXPECT_EQ(path, c.path) << c.program;
    }
}

// Writes a file and loads it into a cleared record.
struct Loaded {
    int result;
    config_record record;
};

Loaded load(const std::string &text, bool report = false)
{
    // The process id in the name keeps test runs in the same temporary directory apart.
    std::snprintf(cfg_path, sizeof cfg_path, "%s/kvcfg_test_%d.cfg",
                  testing::TempDir().c_str(), static_cast<int>(::getpid()));
    std::FILE *f = std::fopen(cfg_path, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    Loaded l;
    std::memset(l.record.reserved_text, ' ', 20);
    l.record.reserved_text[20] = '\0';
    // Row 7 is a value load_config does not give to devices or ports, so a 0 found afterwards
    // proves that it reset them.
    l.record.pointing_device = l.record.pointing_port = 7;
    l.record.plotter = l.record.plotter_port = 7;
    l.record.third_device = l.record.third_port = 7;
    l.record.display = 0;
    l.result = load_config(l.record, report);
    std::remove(cfg_path);
    return l;
}

// The version that counts is the last one: v0.9 is refused below although the 3.1 before it stays
// the same. The v1.0 here is the lowest that passes.
const std::string header = "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v1.0\n";
const std::string middle = "lc7\ncom1\nnone\ncom1\nnone\ncom1\n";

// line2 gets its newline here but line9 does not, so a case can leave out the last newline or add
// text after the ninth line.
std::string file(const std::string &line2, const std::string &line9, const std::string &head = header)
{
    return head + line2 + "\n" + middle + line9;
}

TEST(LoadConfig, Results)
{
    struct Case {
        const char *name;
        std::string text;
        int result;
        int display;
    };
    const Case cases[] = {
        {"written by kvcfg", file("                    ", "vga\n"), 1, 0},
        {"vmi", file("", "vmi\n"), 1, 1},
        {"capitals", file("", "VGA\n"), 1, 0},
        {"no newline at the end", file("", "vmi"), 1, 1},
        {"CR LF", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v1.0\r\nx\r\n"
                  "lc7\r\ncom1\r\nnone\r\ncom1\r\nnone\r\ncom1\r\nvmi\r\n", 1, 1},
        {"Ctrl-Z ends it", file("", "vmi\n\x1agarbage\n"), 1, 1},
        {"Ctrl-Z before line 9", file("", "\x1avmi\n"), 0, 0},
        {"ten lines", file("", "vmi\nvga\n"), 1, 1},
        {"eight lines", header + "\n" + middle, 0, 0},
        {"empty", "", 0, 0},
        {"trailing blank", file("", "vga \n"), 0, -1},
        {"unknown display", file("", "ega\n"), 0, -1},
        {"v0.9", file("", "vga\n", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v0.9\n"), 0, 0},
        {"v2.3", file("", "vga\n", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v2.3\n"), 1, 0},
        {"v40.2", file("", "vga\n", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v40.2\n"), 1, 0},
        {"no version", file("", "vga\n", "Configuration Description\n"), 0, 0},
        {"other devices", header + "\nsmm\ncom3\nhp\nlp0\nwhat\never\nvmi\n", 1, 1},
        // A line of 80 characters is read as two: line 9 is then "com1".
        {"long line", header + std::string(80, 'x') + "\n" + middle + "vga\n", 0, -1},
    };
    for (const auto &c : cases) {
        Loaded l = load(c.text);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.record.display, c.display) << c.name;
        // A file refused before the reset still has 7 in these fields, so they are checked just
        // for accepted ones.
        if (c.result == 1) {
            EXPECT_EQ(l.record.pointing_device, 0) << c.name;
            EXPECT_EQ(l.record.third_port, 0) << c.name;
        }
    }
}

TEST(LoadConfig, MissingFileOrDirectoryCannotBeOpened)
{
    config_record record{};
    std::snprintf(cfg_path, sizeof cfg_path, "%s/no-such-dir/kelvane.cfg", testing::TempDir().c_str());
    EXPECT_EQ(load_config(record, true), -1);
    // Here the path is the temporary directory itself. A directory can be opened for reading, so
    // the refusal has to come from the type check after the open.
    std::snprintf(cfg_path, sizeof cfg_path, "%s", testing::TempDir().c_str());
    EXPECT_EQ(load_config(record, true), -1);
}

TEST(LoadConfig, LineTwoKeepsItsFirstWordOfFifteen)
{
    // The 17 letters a to q are cut after the fifteenth, o. Lines without a word leave the twenty
    // blanks that load put in the record.
    const struct {
        const char *line2;
        const char *kept;
    } cases[] = {
        {"alpha beta", "alpha"},
        {"abcdefghijklmnopq", "abcdefghijklmno"},
        {"   ", "                    "},
        {"", "                    "},
        {"\tword\t", "word"},
    };
    for (const auto &c : cases) {
        Loaded l = load(file(c.line2, "vga\n"));
        EXPECT_EQ(l.result, 1);
        EXPECT_STREQ(l.record.reserved_text, c.kept) << c.line2;
    }
    // Kept even when the file is refused later.
    Loaded l = load(header + "short\n");
    EXPECT_EQ(l.result, 0);
    EXPECT_STREQ(l.record.reserved_text, "short");
}

TEST(LoadConfig, UnknownDisplayIsReportedInLowerCase)
{
    testing::internal::CaptureStderr();
    Loaded l = load(file("", "EGA\n"), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown video display type: ega!\n\n");
    EXPECT_EQ(l.result, 0);
    // The same text is loaded again with the flag off, so the silence can come only from the flag.
    testing::internal::CaptureStderr();
    load(file("", "EGA\n"), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
