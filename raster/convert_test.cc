// The converters' arithmetic: samples through thousandths and single
// precision, and the palette.
#include "convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(Components, EverySampleComesBackThroughThousandthsUpToMaxval1000)
{
    // One thousandth is at most one sample here, so rounding to thousandths shifts a sample by
    // less than half a step, or not at all at 1000. With maxval 999 the worst shift is 0.5 * 999 /
    // 1000 = 0.4995, which still rounds back.
    for (unsigned maxval : {1u, 2u, 3u, 7u, 15u, 100u, 255u, 999u, 1000u}) {
        for (unsigned s = 0; s <= maxval; ++s) {
            bool clamped = false;
            std::int32_t t = sample_to_thousandths(s, maxval);
            ASSERT_EQ(thousandths_to_sample(t, maxval, clamped), s) << s << "/" << maxval;
            ASSERT_FALSE(clamped);
        }
    }
}

TEST(Components, EverySampleComesBackThroughSinglePrecision)
{
    // Single precision has a 24-bit significand, so even at 65535 the quotient's error is a few
    // thousandths of a sample, far from the half that would change the result.
    for (unsigned maxval : {1u, 3u, 255u, 1000u, 4095u, 65535u}) {
        for (unsigned s = 0; s <= maxval; ++s) {
            bool clamped = false;
            ASSERT_EQ(unit_to_sample(sample_to_unit(s, maxval), maxval, clamped), s)
                << s << "/" << maxval;
            ASSERT_FALSE(clamped);
        }
    }
}

TEST(Components, RoundToNearestAndClampOutsideTheScale)
{
    struct IntCase {
        std::int32_t thousandths;
        unsigned maxval, sample;
        bool clamped;
    };
    // 498 * 255 / 1000 = 126.99 gives 127, and 500 gives exactly 127.5, which goes up to 128. The
    // two integer limits times their maxval do not fit in 32 bits, so they catch a product taken
    // at that width before clamping.
    IntCase ints[] = {
        {0, 255, 0, false},      {1000, 255, 255, false}, {498, 255, 127, false},
        {500, 255, 128, false},  {1, 65535, 66, false},   {-1, 255, 0, true},
        {1001, 255, 255, true},  {std::numeric_limits<std::int32_t>::min(), 7, 0, true},
        {std::numeric_limits<std::int32_t>::max(), 65535, 65535, true},
    };
    for (const IntCase &c : ints) {
        // Starts false for every case, so a true can't be left over from an earlier one.
        bool clamped = false;
        EXPECT_EQ(thousandths_to_sample(c.thousandths, c.maxval, clamped), c.sample)
            << c.thousandths;
        EXPECT_EQ(clamped, c.clamped) << c.thousandths;
    }
    struct FloatCase {
        float unit;
        unsigned maxval, sample;
        bool clamped;
    };
    // The float just above 1.0 and -1e-30 would round to the end samples even without clamping, so
    // the flag is what tells them apart from values in range. Negative zero compares equal to zero
    // and must not set it.
    FloatCase floats[] = {
        {0.5f, 255, 128, false},
        {0.7f, 1000, 700, false}, // single precision holds 0.699999988
        {-0.0f, 255, 0, false},
        {1.0f, 65535, 65535, false},
        {std::nextafter(1.0f, 2.0f), 255, 255, true},
        {-1e-30f, 255, 0, true},
        {std::numeric_limits<float>::infinity(), 9, 9, true},
        {std::numeric_limits<float>::quiet_NaN(), 255, 0, true},
    };
    for (const FloatCase &c : floats) {
        bool clamped = false;
        EXPECT_EQ(unit_to_sample(c.unit, c.maxval, clamped), c.sample) << c.unit;
        EXPECT_EQ(clamped, c.clamped) << c.unit;
    }
    EXPECT_EQ(sample_to_thousandths(1, 3), 333);
    EXPECT_EQ(sample_to_thousandths(2, 3), 667);
    EXPECT_EQ(sample_to_thousandths(1, 2000), 1); // half a thousandth rounds up
    EXPECT_EQ(sample_to_thousandths(65535, 65535), 1000);
}

TEST(Palette, ColoursInOrderOfFirstAppearanceUpTo256)
{
    static Palette palette;
    // The static object outlives the test body, so it is emptied here in case the test is repeated
    // in one process.
    palette = Palette{};
    // Black first (the cache starts empty), then the channels swapped.
    EXPECT_EQ(palette_index(palette, 0, 0, 0), 0);
    EXPECT_EQ(palette_index(palette, 1, 2, 3), 1);
    EXPECT_EQ(palette_index(palette, 3, 2, 1), 2);
    EXPECT_EQ(palette_index(palette, 2, 1, 3), 3);
    // The last key is now that of (2, 1, 3), so this lookup misses the one-colour cache and has to
    // find the colour in the table.
    EXPECT_EQ(palette_index(palette, 1, 2, 3), 1);
    EXPECT_EQ(palette_index(palette, 0, 0, 0), 0);
    EXPECT_EQ(palette_index(palette, 65535, 0, 65535), 4);
    // Indices 0 to 4 are taken, so these 251 colours fill the palette. The largest red, 255 * 251
    // = 64005, still fits the key's 16 bits.
    for (unsigned i = 5; i < 256; ++i)
        ASSERT_EQ(palette_index(palette, i * 251, i, 0), static_cast<int>(i));
    EXPECT_EQ(palette.count, 256);
    EXPECT_EQ(palette_index(palette, 7, 7, 7), -1);
    EXPECT_EQ(palette_index(palette, 3, 2, 1), 2) << "a known colour after the refusal";
    EXPECT_EQ(palette.colour[2][0], 3u);
    EXPECT_EQ(palette.colour[4][0], 65535u);
    EXPECT_EQ(palette.colour[4][2], 65535u);
    EXPECT_EQ(palette.colour[255][0], 255u * 251);
}

// One command line without its program name; `results` and `values` run in parallel, one entry per
// call.
struct WordCase {
    const char *name;
    std::vector<std::string> words;
    std::vector<int> results; // each call's result until words_over
    std::vector<std::string> values;
};

TEST(Words, NetpbmStyleOptions)
{
    // The expected results are positions in this table: 0 for "f", 1 for "float", 2 for "maxval",
    // 3 for "plain".
    static const WordOption table[] = {{"f", true}, {"float", false}, {"maxval", true},
                                       {"plain", false}};
    WordCase cases[] = {
        {"a whole name beats the start of a longer one", {"-f", "x.pic"}, {0}, {"x.pic"}},
        {"start of a name, two dashes, value after '='",
         {"-max", "7", "--maxval=8", "-pl", "--fl"}, {2, 2, 3, 1}, {"7", "8", "", ""}},
        {"operands anywhere; a lone dash is one", {"a.ppm", "-plain", "-"},
         {operand_word, 3, operand_word}, {"a.ppm", "", "-"}},
        {"two dashes end the options", {"--", "-plain"}, {operand_word}, {"-plain"}},
        {"unknown and ambiguous", {"-q", "-fx", "-", "-maxval"},
         {unknown_word, unknown_word, operand_word, word_without_value}, {"", "", "-", ""}},
        {"a flag takes no value", {"-plain=1"}, {unknown_word}, {""}},
        {"a value may begin with a dash", {"-f", "-x"}, {0}, {"-x"}},
    };
    for (const WordCase &c : cases) {
        std::vector<std::string> storage = {"program"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        // The pointers are taken once `storage` has stopped growing, since an insertion could move
        // the strings and leave them dangling.
        std::vector<char *> argv;
        for (std::string &s : storage)
            argv.push_back(s.data());
        // Carries the position and the "--" state between calls, so every command line needs a
        // fresh one.
        WordScan scan;
        std::vector<int> results;
        std::vector<std::string> values;
        int r;
        while ((r = next_word(scan, static_cast<int>(argv.size()), argv.data(), table, 4)) !=
               words_over) {
            results.push_back(r);
            // A null value is recorded as an empty string, so this comparison does not tell the
            // two apart.
            values.push_back(scan.value ? scan.value : "");
        }
        EXPECT_EQ(results, c.results) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
    }
    // Here "-f" starts both names and is the whole of neither, unlike in the table above, where
    // "f" is itself a name.
    static const WordOption two[] = {{"float", false}, {"foo", false}};
    char *words[] = {const_cast<char *>("p"), const_cast<char *>("-f")};
    WordScan scan;
    EXPECT_EQ(next_word(scan, 2, words, two, 2), ambiguous_word);
}

} // namespace
