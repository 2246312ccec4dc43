// The installer's pure pieces: path completion, the sample parts' folder, the
// title and the status line.
#include "installer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the text functions that need neither a window nor a DOS drive, comparing whole results
// for tables of typed input. The two helpers first copy the text into a writable buffer, because
// complete_path and cut_last_extension edit in place. completed stops after completion;
// sample_parts goes on through the extension cut and the suffix, in the order ask_directory uses.
std::string completed(const char *typed, char drive = 'C')
{
    char path[39];
    std::snprintf(path, sizeof path, "%s", typed);
    complete_path(path, sizeof path, drive);
    return path;
}

TEST(CompletePath, Table)
{
    struct Case {
        const char *typed;
        const char *want;
    } cases[] = {
        {"KV", "C:\\KV"},
        {"\\TOOLS\\KV\\", "C:\\TOOLS\\KV"},
        {"\\WORK", "C:\\WORK"},
        {"WORK", "C:\\WORK"},
        {"D:WORK", "D:\\WORK"},
        {"D:", "D:\\"},
        {"D:\\", "D:\\"},
        {"C:\\KV\\\\", "C:\\KV\\"},
        {"KV\\\\", "C:\\KV\\"},
        {"\\", "C:\\"},
        {"C:\\KELVANE", "C:\\KELVANE"},
        {"K", "C:\\K"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(completed(c.typed), c.want) << "typed " << c.typed;
    EXPECT_EQ(completed("KV", 'E'), "E:\\KV");
}

TEST(CompletePath, LongestTypedTextFitsAndLongerIsCut)
{
    std::string typed(35, 'A');
    EXPECT_EQ(completed(typed.c_str()), "C:\\" + typed);
    char small[8] = "ABCDEF";
    // C:\ABCDEF needs 10 bytes; 8 hold its first seven characters and the terminator.
    complete_path(small, sizeof small, 'C');
    EXPECT_STREQ(small, "C:\\ABCD");
}

std::string sample_parts(const char *typed, std::string *shown)
{
    char path[50];
    std::snprintf(path, sizeof path, "%s", typed);
    complete_path(path, sizeof path, 'C');
    cut_last_extension(path);
    *shown = path;
    std::strcat(path, ".PRD");
    return path;
}

// The cut starts at the first dot after the last backslash: PARTS.A.B loses both extensions, while
// the dot in MY.DIR stays.
TEST(SampleParts, ExtensionOfTheLastNameGivesWayToPrd)
{
    struct Case {
        const char *typed;
        const char *shown;
        const char *made;
    } cases[] = {
        {"C:\\KELVANE\\PARTS.XYZ", "C:\\KELVANE\\PARTS", "C:\\KELVANE\\PARTS.PRD"},
        {"C:\\MY.DIR\\PARTS", "C:\\MY.DIR\\PARTS", "C:\\MY.DIR\\PARTS.PRD"},
        {"C:\\KELVANE\\SAMPLE", "C:\\KELVANE\\SAMPLE", "C:\\KELVANE\\SAMPLE.PRD"},
        {"PARTS.A.B", "C:\\PARTS", "C:\\PARTS.PRD"},
        {"D:X.Y", "D:\\X", "D:\\X.PRD"},
    };
    for (const Case &c : cases) {
        std::string shown;
        EXPECT_EQ(sample_parts(c.typed, &shown), c.made) << "typed " << c.typed;
        EXPECT_EQ(shown, c.shown) << "typed " << c.typed;
    }
}

TEST(Title, Bytes)
{
    char title[80];
    format_title(title, sizeof title);
    EXPECT_EQ(std::string(title),
              "\xCD\xCD\xCD Kelvane Installation Program    Version 3.1    Brennick, Inc. ");
}

TEST(StatusLine, TextsArePaddedToFifty)
{
    const char *texts[] = {
        "Installing Kelvane. Please wait...",
        "Installing Kelvane Help Files. Please wait...",
        "Insert Disk 2: Kelvane Process and Press Enter.",
        "Installing Disk 5: Sample Parts...",
        "Installation complete, press any key to exit...",
        "",
    };
    for (const char *text : texts) {
        char line[51];
        format_status(line, sizeof line, text);
        std::string got = line;
        ASSERT_EQ(got.size(), 50u) << text;
        EXPECT_EQ(got.substr(0, std::strlen(text)), text);
        // Nothing but spaces may follow the text; for the empty text that is the whole line.
        EXPECT_EQ(got.find_first_not_of(' ', std::strlen(text)), std::string::npos) << text;
    }
}

} // namespace
