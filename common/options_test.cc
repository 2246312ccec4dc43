// The option scanner against a table of command lines.
#include "options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What one call of next_option must give. The argument is not compared when the result is -1.
struct Step {
    int result;
    const char *argument; // expected option_argument, null for none
    std::string message;  // expected standard error of this call
};

struct Case {
    const char *name;
    std::vector<std::string> words; // after word 0
    std::vector<Step> steps;
    // May pass the number of words: a lone "-f" ends at 3 with argc 2, because the absent argument
    // is consumed too.
    int index_after; // option_index after the last step
    const char *options = "v:f:";
};

const std::string no_message;

// Joined as a std::string so that a NUL letter stays inside the expected message instead of ending
// it.
std::string invalid(char letter)
{
    return std::string("Invalid argument '") + letter + "'.\n";
}

// Each row is scanned from word 1. In "argument starting with dash", -f moves the index to 2, then
// takes "-v" as its argument and moves it to 3 before rejecting it; the next call consumes "3",
// which is no option, and ends the scan at 4.
const Case cases[] = {
    {"separate argument", {"-f", "plot.dat"}, {{'f', "plot.dat", no_message}, {-1, nullptr, no_message}}, 3},
    {"joined argument", {"-fplot.dat"}, {{'f', "plot.dat", no_message}, {-1, nullptr, no_message}}, 2},
    {"missing last argument", {"-f"}, {{'?', nullptr, invalid('f')}, {-1, nullptr, no_message}}, 3},
    {"argument starting with dash", {"-f", "-v", "3"},
     {{'?', nullptr, invalid('f')}, {-1, nullptr, no_message}}, 4},
    {"empty argument", {"-f", ""}, {{'?', nullptr, invalid('f')}}, 3},
    {"unknown letter", {"-x"}, {{'?', nullptr, invalid('x')}}, 2},
    {"lone dash names NUL", {"-"}, {{'?', nullptr, invalid('\0')}}, 2},
    {"double dash ends", {"--", "-f", "x"}, {{-1, nullptr, no_message}}, 2},
    {"word with two dashes ends", {"--foo"}, {{-1, nullptr, no_message}}, 2},
    {"non-option word ends and is consumed", {"plot.dat", "-f", "x"}, {{-1, nullptr, no_message}}, 2},
    {"empty word ends", {"", "-f", "x"}, {{-1, nullptr, no_message}}, 2},
    {"case matters", {"-F", "x"}, {{'?', nullptr, invalid('F')}}, 2},
    {"flag ignores trailing letters", {"-vxyz"}, {{'v', nullptr, no_message}}, 2, "vf:"},
    {"colon marker matches as a letter", {"-:"}, {{':', nullptr, no_message}}, 2},
    {"scan goes on after an error", {"-x", "-f", "a", "-v", "9"},
     {{'?', nullptr, invalid('x')}, {'f', "a", no_message}, {'v', "9", no_message}, {-1, nullptr, no_message}}, 6},
    {"no words", {}, {{-1, nullptr, no_message}, {-1, nullptr, no_message}}, 1},
};

// Names the case in listings instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class NextOption : public testing::TestWithParam<Case> {};

TEST_P(NextOption, Scans)
{
    const Case &c = GetParam();
    // Word 0 stands for the program name, which the scan skips. The strings must not be added to
    // or changed once argv points into them.
    std::vector<std::string> storage = {"kvdp"};
    storage.insert(storage.end(), c.words.begin(), c.words.end());
    std::vector<char *> argv;
    for (auto &w : storage)
        argv.push_back(w.data());
    // Ends the vector as main's argv ends; argc is taken from storage, so it does not count this
    // null.
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    // The scanner keeps its place in globals, so every case has to start them afresh or it would
    // go on from where the last one stopped.
    option_index = 1;
    option_argument = nullptr;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        // Capturing around a single call ties each message to the step that caused it.
        testing::internal::CaptureStderr();
        int got = next_option(argc, argv.data(), c.options);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, s.result) << "call " << i;
        EXPECT_EQ(err, s.message) << "call " << i;
        // At the end of the options the scanner leaves option_argument as it was: after "-f
        // plot.dat" it still points to "plot.dat", so there is nothing to compare.
        if (s.result != -1) {
            if (s.argument == nullptr)
                EXPECT_EQ(option_argument, nullptr) << "call " << i;
            else {
                ASSERT_NE(option_argument, nullptr) << "call " << i;
                EXPECT_STREQ(option_argument, s.argument) << "call " << i;
            }
        }
    }
    EXPECT_EQ(option_index, c.index_after);
}

INSTANTIATE_TEST_SUITE_P(Table, NextOption, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "no words" becomes no_words. Case names must still differ
                             // after this change.
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(NextOption, MessagesOffIsSilent)
{
    char w0[] = "kvps", w1[] = "-q";
    char *argv[] = {w0, w1, nullptr};
    option_index = 1;
    option_messages = 0;
    testing::internal::CaptureStderr();
    int got = next_option(2, argv, "f:");
    std::string err = testing::internal::GetCapturedStderr();
    // Put back at once, since the table's cases may run in the same process and expect messages.
    option_messages = 1;
    EXPECT_EQ(got, '?');
    EXPECT_EQ(err, "");
}

} // namespace
