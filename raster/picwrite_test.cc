// The picture writer against the reader, and its runs against the fewest
// found by trying every split.
#include "picwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Row = std::vector<unsigned char>;

// One coder serves every test here. It can be reused without clearing because encode_row sets
// cost[0] and window[0] first and then writes each later entry before reading it.
RowCoder coder;
// open_bytes leaves its descriptor in input.fd, and the caller closes that once it has finished
// reading.
PictureInput input;

// The bytes as a file that the shared reader reads.
void open_bytes(const Bytes &bytes)
{
    int fd = ::memfd_create("picwrite_test", 0);
    ASSERT_GE(fd, 0);
    // Writing leaves the file offset at the end, so the seek below has to come before the reader
    // takes the descriptor.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    open_picture_input(input, fd);
}

Bytes code(const Row &row)
{
    // The buffer starts at the worst-case size because the coded length is known only after
    // encode_row returns; the second resize cuts it to that length.
    Bytes out(coded_row_room(static_cast<int>(row.size())));
    out.resize(encode_row(coder, row.data(), static_cast<int>(row.size()), out.data()));
    return out;
}

// The runs of a coded row, read back by the reader: each run must end
// inside the row and the last exactly at its end.
::testing::AssertionResult reads_back(const Bytes &coded, const Row &row)
{
    open_bytes(coded);
    Row got;
    ::Run run;
    ReadStatus status;
    // The size is checked after each run, not just at the end, so a run that is too long is
    // reported as such and not as differing pixels.
    while ((status = read_run(input, run)) == ReadStatus::ok) {
        got.insert(got.end(), run.pixels, run.pixels + run.count);
        if (got.size() > row.size())
            return ::testing::AssertionFailure() << "a run crosses the row's end";
    }
    ::close(input.fd);
    // Running out of bytes between two runs is the one good way to stop; a count whose pixels are
    // missing must give another status.
    if (status != ReadStatus::end_of_data)
        return ::testing::AssertionFailure() << "the coded row ends inside a run";
    if (got != row)
        return ::testing::AssertionFailure() << "the pixels differ";
    return ::testing::AssertionSuccess();
}

// Every coding there is of row[at..], by trying every run: the fewest bytes.
int fewest_by_trying_all(const Row &row, std::size_t at)
{
    if (at == row.size())
        return 0;
    int best = INT_MAX;
    // Each length n is tried as the first run and the rest is solved by recursion. A row of 8
    // pixels has 2^7 = 128 splits and each further pixel doubles that, so this suits only very
    // short rows.
    for (std::size_t n = 1; n <= 128 && at + n <= row.size(); ++n) {
        int rest = fewest_by_trying_all(row, at + n);
        best = std::min(best, 1 + static_cast<int>(n) + rest);
        // A repeat run is possible only when all n pixels are equal. For n = 1 both kinds cost 2
        // bytes; from n = 2 the repeat run is cheaper.
        if (std::all_of(row.begin() + at, row.begin() + at + n,
                        [&](unsigned char p) { return p == row[at]; }))
            best = std::min(best, 2 + rest);
    }
    return best;
}

// The same for long rows, every run length tried at every place (no
// shortcut over which start is best).
int fewest_by_table(const Row &row)
{
    // best[i] is the fewest bytes for the first i pixels. Going upwards, every best[i - n] is
    // final before it is used, and n = 1 is tried at each i, so INT_MAX is never added to.
    std::vector<int> best(row.size() + 1, INT_MAX);
    best[0] = 0;
    for (std::size_t i = 1; i <= row.size(); ++i) {
        for (std::size_t n = 1; n <= 128 && n <= i; ++n) {
            best[i] = std::min(best[i], best[i - n] + 1 + static_cast<int>(n));
            if (std::all_of(row.begin() + (i - n), row.begin() + i,
                            [&](unsigned char p) { return p == row[i - 1]; }))
                best[i] = std::min(best[i], best[i - n] + 2);
        }
    }
    return best[row.size()];
}

TEST(EncodeRow, TheSixPixelsOfTheFormatsExample)
{
    // Count 2 repeats the 5 three times, and 130 announces 130 - 127 = 3 literal pixels. No other
    // split reaches 6 bytes, so the exact bytes can be compared; where splits tie, as for a single
    // pixel, only the size is fixed.
    Bytes want = {2, 5, 130, 1, 2, 3};
    EXPECT_EQ(code({5, 5, 5, 1, 2, 3}), want);
}

TEST(EncodeRow, EveryShortRowOfThreeValuesIsCodedInTheFewestBytes)
{
    for (int width = 1; width <= 8; ++width) {
        int rows = 1;
        for (int i = 0; i < width; ++i)
            rows *= 3;
        for (int r = 0; r < rows; ++r) {
            Row row;
            // The base-3 digits of r, lowest first, choose the pixels: width 2 and r = 5 give
            // digits 2 and 1, so the row is 200, 100. Counting r up to 3^width therefore covers
            // every such row once.
            for (int i = 0, v = r; i < width; ++i, v /= 3)
                row.push_back(static_cast<unsigned char>(v % 3 * 100));
            Bytes coded = code(row);
            ASSERT_EQ(static_cast<int>(coded.size()), fewest_by_trying_all(row, 0))
                << "width " << width << " row " << r;
            ASSERT_TRUE(reads_back(coded, row)) << "width " << width << " row " << r;
        }
    }
}

TEST(EncodeRow, RunsStopAt128Pixels)
{
    struct Case {
        const char *name;
        Row row;
        std::size_t size;
    };
    Row ramp(129);
    for (int i = 0; i < 129; ++i)
        ramp[i] = static_cast<unsigned char>(i);
    // With 129 equal pixels the last run reaches back the full 128 to pixel 1, leaving a single
    // pixel in front: 2 + 2 bytes. The ramp has no equal neighbours, so its 129th pixel needs a
    // run of its own.
    Case cases[] = {
        {"128 equal: one repeat run", Row(128, 7), 2},
        {"129 equal: two runs of two bytes", Row(129, 7), 4},
        {"256 equal: two repeat runs", Row(256, 7), 4},
        {"129 different: a literal run of 128 and one more run", ramp, 1 + 128 + 2},
    };
    for (const Case &c : cases) {
        Bytes coded = code(c.row);
        EXPECT_EQ(coded.size(), c.size) << c.name;
        EXPECT_TRUE(reads_back(coded, c.row)) << c.name;
    }
}

TEST(EncodeRow, LongRowsOfFewValuesAreCodedInTheFewestBytes)
{
    // The fixed seed makes a failure repeatable. All cases draw from this one generator, so adding
    // or reordering cases changes the rows of those that follow.
    std::mt19937 rng(19);
    for (int width : {127, 128, 129, 255, 256, 257, 300, 1000, 2049}) {
        for (int values : {1, 2, 3, 256}) {
            for (int stretch : {1, 3, 60, 200}) {
                // Runs of random length `stretch` or so, of `values` values.
                Row row;
                while (static_cast<int>(row.size()) < width) {
                    auto v = static_cast<unsigned char>(rng() % values);
                    // Lengths go from 1 to 2 * stretch, so 60 and 200 can exceed the 128 limit
                    // while 1 gives mostly short runs. Neighbouring stretches may draw the same
                    // value and merge.
                    int n = 1 + static_cast<int>(rng() % (2 * stretch));
                    for (int i = 0; i < n && static_cast<int>(row.size()) < width; ++i)
                        row.push_back(v);
                }
                Bytes coded = code(row);
                ASSERT_EQ(static_cast<int>(coded.size()), fewest_by_table(row))
                    << width << " " << values << " " << stretch;
                ASSERT_TRUE(reads_back(coded, row)) << width << " " << values << " " << stretch;
            }
        }
    }
}

TEST(EncodeRow, TheWidestRowFitsItsRoom)
{
    Row row(largest_picture_side);
    // Neighbours differ by 7 modulo 251, so no two are equal and repeat runs save nothing. The
    // size is then 32767 + 256 = 33023 bytes, exactly the room allowed.
    for (int i = 0; i < largest_picture_side; ++i)
        row[i] = static_cast<unsigned char>(i * 7 % 251);
    Bytes coded = code(row);
    EXPECT_EQ(coded.size(), coded_row_room(largest_picture_side));
    EXPECT_TRUE(reads_back(coded, row));
}

// Header and colour map of each variant, read back by the shared reader.
TEST(EncodePicture, HeaderAndColourMapReadBackInBothVariants)
{
    ColourMap map;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            map.entry[i].thousandths[c] = i * 1000 + c - 7; // negatives and beyond 1000
            map.entry[i].intensity[c] = static_cast<float>(i) / 255.0f + 0.001f * c;
        }
    // NaN and negative zero show whether the bits survive: NaN is unequal even to itself, and
    // -0.0f compares equal to 0.0f, so == would judge both wrongly.
    map.entry[9].intensity[1] = std::numeric_limits<float>::quiet_NaN();
    map.entry[10].intensity[2] = -0.0f;

    struct Case {
        PictureVariant variant;
        int width, height;
        Bytes head;
    };
    // The values are low byte first: 321 is 0x0141, stored as 0x41, 1, and version 1024 is stored
    // as 0, 4. The width starts at byte 4 in the integer header but at byte 6 in the float one.
    Case cases[] = {
        {PictureVariant::integer, 321, 32767, {16, 0, 0, 0, 0x41, 1, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}},
        {PictureVariant::floating, 32767, 2, {0, 4, 0, 0, 0, 0, 0xFF, 0x7F, 2, 0}},
    };
    for (const Case &c : cases) {
        // The full 16 bytes are needed even for the 10-byte float header, since
        // encode_picture_header clears largest_header_size bytes before it looks at the variant.
        unsigned char head[largest_header_size];
        std::size_t size = encode_picture_header(c.variant, c.width, c.height, head);
        ASSERT_EQ(Bytes(head, head + size), c.head);
        Bytes file(head, head + size);
        unsigned char map_bytes[colour_map_size];
        encode_colour_map(c.variant, map, map_bytes);
        file.insert(file.end(), map_bytes, map_bytes + colour_map_size);
        open_bytes(file);
        PictureHeader header;
        static ColourMap got;
        HeaderResult r = read_picture_header(input, header, got);
        ::close(input.fd);
        ASSERT_EQ(r.status, ReadStatus::ok);
        EXPECT_EQ(header.variant, c.variant);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k) {
                // The file carries only the numbers of its own variant, so only that array can be
                // expected to match.
                if (c.variant == PictureVariant::integer)
                    ASSERT_EQ(got.entry[i].thousandths[k], map.entry[i].thousandths[k]);
                else
                    ASSERT_EQ(std::memcmp(&got.entry[i].intensity[k], &map.entry[i].intensity[k],
                                          sizeof(float)),
                              0)
                        << i << " " << k;
            }
    }
}

} // namespace
