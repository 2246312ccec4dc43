#include "kvps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(GreyLevel, ExtendedPrecisionValues)
{
    struct Case {
        int red, green, blue, grey;
    };
    const Case cases[] = {
        {1000, 1000, 1000, 254}, // 255 in double
        {200, 200, 200, 50},     // 51 in double
        {500, 500, 500, 127},    {1000, 0, 0, 76},   {0, 1000, 0, 150},
        {0, 0, 1000, 28},        {0, 0, 0, 0},
        // Toward zero, not down.
        {-1000, -1000, -1000, -254},
        // Beyond full intensity the level is not clamped.
        {2000, 2000, 2000, 509},
        {2147483647, 2147483647, 2147483647, static_cast<std::int16_t>(547608329)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(grey_level(c.red, c.green, c.blue), c.grey)
            << c.red << " " << c.green << " " << c.blue;
}

TEST(PageGeometry, WorkedPictures)
{
    struct Case {
        int width, height;
        bool turned;
        int llx, lly, urx, ury, tx, ty, sx, sy;
    };
    const Case cases[] = {
        {640, 480, true, 72, 83, 540, 707, 72, 707, 468, 624},
        {480, 640, false, 72, 83, 540, 707, 72, 83, 468, 624},
        {512, 512, false, 72, 162, 540, 630, 72, 162, 468, 468},
        {320, 200, true, 103, 72, 508, 720, 103, 720, 405, 648},
        {138, 100, true, 72, 73, 540, 718, 72, 718, 467, 645},
        {1000, 720, true, 72, 72, 538, 720, 72, 720, 466, 648},
        {1, 1, false, 72, 162, 540, 630, 72, 162, 468, 468},
        // A line of pixels: the float of 648 / 32767 lies below it.
        {1, 32767, false, 305, 72, 305, 720, 305, 72, 0, 647},
        {32767, 1, true, 305, 72, 305, 720, 305, 720, 0, 647},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        PageGeometry g = page_geometry(c.width, c.height);
        EXPECT_EQ(g.turned, c.turned);
        EXPECT_EQ(g.llx, c.llx);
        EXPECT_EQ(g.lly, c.lly);
        EXPECT_EQ(g.urx, c.urx);
        EXPECT_EQ(g.ury, c.ury);
        EXPECT_EQ(g.translate_x, c.tx);
        EXPECT_EQ(g.translate_y, c.ty);
        EXPECT_EQ(g.scale_x, c.sx);
        EXPECT_EQ(g.scale_y, c.sy);
    }
}

TEST(PageGeometry, SinglePrecisionRoundings)
{
    PageGeometry g = page_geometry(640, 480);
    EXPECT_EQ(g.ratio, 1.3333334f);
    EXPECT_EQ(g.points_per_pixel, 0.975f);
    EXPECT_GT(static_cast<double>(g.points_per_pixel), 0.975);
    g = page_geometry(138, 100);
    EXPECT_LT(static_cast<double>(g.ratio), 1.38); // the float of 1.38 lies below it
    EXPECT_LT(static_cast<double>(g.points_per_pixel), 4.68);
    g = page_geometry(320, 200);
    EXPECT_EQ(g.ratio, 1.6f);
    EXPECT_EQ(g.points_per_pixel, 2.025f);
}

TEST(CreationDate, EnglishNamesAndTwoDigitFields)
{
    struct Case {
        int wday, mon, mday, hour, min, sec, year;
        const char *text;
    };
    const Case cases[] = {
        {1, 11, 1, 10, 8, 1, 2025, "Mon Dec 01 10:08:01 2025"},
        {0, 0, 31, 23, 59, 59, 1999, "Sun Jan 31 23:59:59 1999"},
        {6, 5, 9, 0, 0, 0, 2026, "Sat Jun 09 00:00:00 2026"},
        {2, 1, 29, 12, 30, 60, 2000, "Tue Feb 29 12:30:60 2000"},
        {3, 2, 4, 1, 2, 3, 2001, "Wed Mar 04 01:02:03 2001"},
        {4, 3, 10, 4, 5, 6, 2002, "Thu Apr 10 04:05:06 2002"},
        {5, 4, 11, 7, 8, 9, 2003, "Fri May 11 07:08:09 2003"},
        {1, 6, 12, 0, 0, 0, 2004, "Mon Jul 12 00:00:00 2004"},
        {1, 7, 13, 0, 0, 0, 2005, "Mon Aug 13 00:00:00 2005"},
        {1, 8, 14, 0, 0, 0, 2006, "Mon Sep 14 00:00:00 2006"},
        {1, 9, 15, 0, 0, 0, 2007, "Mon Oct 15 00:00:00 2007"},
        {1, 10, 16, 0, 0, 0, 2008, "Mon Nov 16 00:00:00 2008"},
    };
    for (const Case &c : cases) {
        std::tm when{};
        when.tm_wday = c.wday;
        when.tm_mon = c.mon;
        when.tm_mday = c.mday;
        when.tm_hour = c.hour;
        when.tm_min = c.min;
        when.tm_sec = c.sec;
        when.tm_year = c.year - 1900;
        char text[32];
        format_creation_date(when, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Title, AfterTheLastSlash)
{
    EXPECT_STREQ(picture_title("pics/house.pic"), "house.pic");
    EXPECT_STREQ(picture_title("house.pic"), "house.pic");
    EXPECT_STREQ(picture_title("/a/b/c/pic"), "pic");
    EXPECT_STREQ(picture_title("dir/"), "");
    EXPECT_STREQ(picture_title("a\\b.pic"), "a\\b.pic");
}

// Encodes the pixels in pieces of `piece` and ends the lines, through the
// vector path where `vector` is set and the CPU has it.
std::string encode(const std::vector<unsigned char> &pixels, std::size_t piece,
                   const std::int16_t grey[256], bool vector = true)
{
    static HexLines hex;
    set_hex_pairs(hex, grey);
    hex.path = vector && hex_vector_available() ? HexPath::vector : HexPath::table;
    std::string text;
    for (std::size_t i = 0; i < pixels.size(); i += piece) {
        std::size_t n = std::min(piece, pixels.size() - i);
        std::vector<char> out(hex_room(n) + 8, '#');
        std::size_t written = hex_encode(hex, pixels.data() + i, n, out.data());
        EXPECT_LE(written, hex_room(n));
        text.append(out.data(), written);
    }
    char end[1];
    text.append(end, hex_finish(hex, end));
    return text;
}

TEST(HexLines, SixtyFourSamplesALine)
{
    std::int16_t grey[256];
    for (int v = 0; v < 256; ++v)
        grey[v] = static_cast<std::int16_t>(v);
    struct Case {
        std::size_t pixels;
        std::vector<std::size_t> line_lengths;
    };
    const Case cases[] = {
        {0, {0}},          {1, {2}},           {63, {126}},       {64, {128}},
        {65, {128, 2}},    {100, {128, 72}},   {128, {128, 128}}, {129, {128, 128, 2}},
        {1000, {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 80}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> pixels(c.pixels);
        for (std::size_t i = 0; i < c.pixels; ++i)
            pixels[i] = static_cast<unsigned char>(i * 7);
        std::string want;
        std::size_t at = 0;
        static const char digits[] = "0123456789ABCDEF";
        for (std::size_t length : c.line_lengths) {
            for (std::size_t k = 0; k < length / 2; ++k, ++at) {
                want += digits[pixels[at] >> 4];
                want += digits[pixels[at] & 15];
            }
            want += '\n';
        }
        ASSERT_EQ(at, c.pixels);
        for (bool vector : {false, true}) {
            for (std::size_t piece : {1, 3, 64, 128, 1000}) {
                SCOPED_TRACE(std::to_string(c.pixels) + " pixels in pieces of " +
                             std::to_string(piece) + (vector ? ", vector" : ", table"));
                EXPECT_EQ(encode(pixels, piece, grey, vector), want);
            }
        }
    }
}

// The vector path against the table, byte for byte: every pixel value in
// every position of a line, grey levels with all their low bytes, and
// pieces that start and end anywhere around the line breaks.
TEST(HexLines, VectorPathGivesTheTablesBytes)
{
    if (!hex_vector_available())
        GTEST_SKIP() << "this CPU has no vector path; the table serves it alone";
    std::int16_t grey[256];
    for (int v = 0; v < 256; ++v)
        grey[v] = static_cast<std::int16_t>((v * 167 + 13) % 512 - 256); // a shuffle
    std::vector<unsigned char> pixels;
    for (int round = 0; round < 64; ++round)
        for (int v = 0; v < 256; ++v)
            pixels.push_back(static_cast<unsigned char>((v * 31 + round) % 256));
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{63},
                               std::size_t{64}, std::size_t{65}, std::size_t{127},
                               std::size_t{128}, std::size_t{129}, std::size_t{191},
                               std::size_t{1000}, pixels.size()}) {
        std::vector<unsigned char> part(pixels.begin(), pixels.begin() + length);
        for (std::size_t piece : {1, 7, 63, 64, 65, 100, 128, 129, 4096, 16384}) {
            SCOPED_TRACE(std::to_string(length) + " pixels in pieces of " +
                         std::to_string(piece));
            std::string table = encode(part, piece, grey, false);
            std::string vector = encode(part, piece, grey, true);
            ASSERT_EQ(vector.size(), table.size());
            ASSERT_EQ(vector, table) << "first difference at "
                                     << std::mismatch(vector.begin(), vector.end(),
                                                      table.begin()).first - vector.begin();
        }
    }
}

TEST(HexLines, LowEightBitsOfTheGreyLevel)
{
    std::int16_t grey[256] = {};
    grey[1] = 254;
    grey[2] = -254;
    grey[3] = 509;
    grey[4] = 0x7ABC;
    grey[5] = 10;
    EXPECT_EQ(encode({1, 2, 3, 4, 5, 0}, 128, grey), "FE02FDBC0A00\n");
}

} // namespace
