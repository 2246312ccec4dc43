// The picture reader: header variants, colour maps, runs and rows, in every
// form this CPU runs.
#include "picture.h"

#include "cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;

// Low byte first. Masking keeps the low 16 bits of whatever comes in, so 0xFFFF is stored as FF FF
// and reads back as -1, and 0x8000 reads back as -32768. The braces build a string of two chars,
// so zero bytes are kept.
Bytes le16(int v)
{
    return Bytes{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Takes an unsigned value so that negative components, cast by the caller, shift with defined
// results. 0x01020304 comes out as 04 03 02 01.
Bytes le32(std::uint32_t v)
{
    Bytes b;
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// Copies the bit pattern rather than converting the value; the bytes then go out in the same order
// as an integer's.
Bytes float32(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return le32(bits);
}

// The words a reader must not look at carry junk, to catch wrong offsets.
Bytes int_header(int version, int width, int height)
{
    return le16(version) + le16(0x5A5A) + le16(width) + le16(height) + le16(0x1111) +
           le16(0x2222) + le16(0x3333) + le16(0x4444);
}

// Ten bytes, with the width at offset 6. The junk word 0x6B6B lies at offset 4, where the integer
// variant has its width, so a reader that mixes the two layouts up gets a visibly wrong size.
Bytes float_header(int version, int width, int height)
{
    return le16(version) + le16(0x5A5A) + le16(0x6B6B) + le16(width) + le16(height);
}

// Entry i of the integer map: distinct, asymmetric, one negative component.
Bytes int_map()
{
    Bytes b;
    // 256 entries of 12 bytes make 3072 bytes. Tests recompute these formulas to check entries, so
    // entry 2 must stay 2001, 0x01020306, -9 unless they change too.
    for (int i = 0; i < 256; ++i)
        b += le32(static_cast<std::uint32_t>(i * 1000 + 1)) +
             le32(static_cast<std::uint32_t>(0x01020304 + i)) +
             le32(static_cast<std::uint32_t>(-i - 7));
    return b;
}

// The components i / 256, -1.5 and 1 + i are all exact in a float, so tests can compare them with
// plain equality. Two of them lie outside 0.0..1.0 on purpose of the check: the reader has to hand
// them on unclamped.
Bytes float_map()
{
    Bytes b;
    for (int i = 0; i < 256; ++i)
        b += float32(i / 256.0f) + float32(-1.5f) + float32(1.0f + static_cast<float>(i));
    return b;
}

// The pixel data starts at byte 16 + 3072 = 3088. `data` is appended as it is, so it may hold
// broken or missing runs.
Bytes int_picture(int width, int height, const Bytes &data)
{
    return int_header(16, width, height) + int_map() + data;
}

// Takes ints so that count bytes and pixels from 128 to 255 can be written without a narrowing
// error in the braces.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b += static_cast<char>(v);
    return b;
}

// An input over a memory file holding `data`.
struct Input {
    // On the heap because a PictureInput holds its 64 KiB buffer inside itself.
    std::unique_ptr<PictureInput> in = std::make_unique<PictureInput>();
    // Owned by this object: opened in the constructor, closed in the destructor. The unique_ptr
    // member rules out copies, so the descriptor is not closed twice.
    int fd = -1;

    // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit Input(const Bytes &data)
    {
        fd = ::memfd_create("picture", 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // Writing left the file offset at the end. The reader does not seek, so without this it
        // would find no data at all.
        EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        open_picture_input(*in, fd);
    }
    ~Input() { ::close(fd); }
    PictureInput &operator*() { return *in; }
};

// Reads header and map, expecting both to be complete.
void read_ok_header(PictureInput &in, PictureHeader &header)
{
    // Static to keep the map off the stack; its contents are thrown away. Tests that look at the
    // map call read_picture_header themselves.
    static ColourMap map;
    HeaderResult r = read_picture_header(in, header, map);
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with
    // whatever header it got.
    ASSERT_EQ(r.status, ReadStatus::ok);
    ASSERT_EQ(r.step, HeaderStep::done);
}

// Checks both sides of the 1024 boundary and that the word is compared as a signed number: 0xFFFF
// is -1, which is below 1024 and so integer.
TEST(PictureHeader, FirstWordChoosesTheVariant)
{
    struct Case {
        const char *name;
        Bytes file;
        PictureVariant variant;
        int version, width, height;
    };
    // Sizes such as 0x0201 and 0x0403 have four different bytes, so swapped bytes or swapped
    // fields change the result. Versions outside the known ranges are expected to pass, since the
    // header reader leaves that test to picture_version_known.
    const Case cases[] = {
        {"1023 integer", int_header(1023, 0x0201, 0x0403) + int_map(), PictureVariant::integer,
         1023, 0x0201, 0x0403},
        {"1024 float", float_header(1024, 0x0605, 0x0807) + float_map(),
         PictureVariant::floating, 1024, 0x0605, 0x0807},
        {"0xFFFF is -1, integer", int_header(0xFFFF, 7, 5) + int_map(),
         PictureVariant::integer, -1, 7, 5},
        {"16 integer", int_header(16, 640, 480) + int_map(), PictureVariant::integer, 16, 640,
         480},
        {"1028 float", float_header(1028, 320, 200) + float_map(), PictureVariant::floating,
         1028, 320, 200},
        {"32767 float", float_header(32767, 1, 2) + float_map(), PictureVariant::floating,
         32767, 1, 2},
        {"negative sizes come through", int_header(20, -3, 0x8000) + int_map(),
         PictureVariant::integer, 20, -3, -32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Input input(c.file);
        PictureHeader header;
        read_ok_header(*input, header);
        EXPECT_EQ(header.variant, c.variant);
        EXPECT_EQ(header.version, c.version);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
    }
}

// One map serves both reads, and the order matters: the integer file fills `thousandths`, then the
// float file has to leave it zero again.
TEST(PictureHeader, ColourMapInTheFilesOwnForm)
{
    static ColourMap map;
    PictureHeader header;
    {
        Input input(int_picture(3, 3, ""));
        ASSERT_EQ(read_picture_header(*input, header, map).status, ReadStatus::ok);
        for (int i : {0, 1, 128, 255}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(map.entry[i].thousandths[0], i * 1000 + 1);
            EXPECT_EQ(map.entry[i].thousandths[1], 0x01020304 + i);
            EXPECT_EQ(map.entry[i].thousandths[2], -i - 7);
            EXPECT_EQ(map.entry[i].intensity[0], 0.0f);
        }
    }
    {
        Input input(float_header(1024, 3, 3) + float_map());
        ASSERT_EQ(read_picture_header(*input, header, map).status, ReadStatus::ok);
        for (int i : {0, 1, 128, 255}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(map.entry[i].intensity[0], i / 256.0f);
            EXPECT_EQ(map.entry[i].intensity[1], -1.5f);
            EXPECT_EQ(map.entry[i].intensity[2], 1.0f + static_cast<float>(i));
            // The first read left i * 1000 + 1 here, so zero shows that the array of the other
            // variant is cleared and not merely left alone.
            EXPECT_EQ(map.entry[i].thousandths[0], 0);
        }
    }
}

// Cuts whole files at chosen lengths and checks what the result says about the cut. A step that
// got no bytes gives end_of_data, one that got some gives cut_short.
TEST(PictureHeader, ShortFilesTellTheStepAndWhatArrived)
{
    const Bytes whole_int = int_picture(0x0201, 0x0403, "");
    const Bytes whole_float = float_header(1025, 0x0201, 0x0403) + float_map();
    struct Case {
        const char *name;
        Bytes file;
        ReadStatus status;
        HeaderStep step;
        // Counts from the start of the failing step. The header step includes the first word, so a
        // file of two bytes gives 2 there; the colour map step counts within the entry, so 7 bytes
        // of entry 5 give 7.
        std::size_t bytes;
        int entry;
        int width, height; // fields that arrived whole; the rest stay zero
    };
    // The width of an integer file takes bytes 4 and 5. Cut to 5 bytes, half of it is there and
    // the field stays zero; cut to 6 it is whole and reads 0x0201. In a float file the same
    // happens two bytes later, at lengths 7 and 8.
    const Case cases[] = {
        {"empty", "", ReadStatus::end_of_data, HeaderStep::first_word, 0, 0, 0, 0},
        {"one byte", whole_int.substr(0, 1), ReadStatus::cut_short, HeaderStep::first_word, 1,
         0, 0, 0},
        {"first word only", whole_int.substr(0, 2), ReadStatus::cut_short, HeaderStep::header,
         2, 0, 0, 0},
        {"half a width", whole_int.substr(0, 5), ReadStatus::cut_short, HeaderStep::header, 5,
         0, 0, 0},
        {"cut right after the width", whole_int.substr(0, 6), ReadStatus::cut_short,
         HeaderStep::header, 6, 0, 0x0201, 0},
        {"width, half a height", whole_int.substr(0, 7), ReadStatus::cut_short,
         HeaderStep::header, 7, 0, 0x0201, 0},
        {"integer header less one", whole_int.substr(0, 15), ReadStatus::cut_short,
         HeaderStep::header, 15, 0, 0x0201, 0x0403},
        {"float header cut right after the width", whole_float.substr(0, 8),
         ReadStatus::cut_short, HeaderStep::header, 8, 0, 0x0201, 0},
        {"float header less one", whole_float.substr(0, 9), ReadStatus::cut_short,
         HeaderStep::header, 9, 0, 0x0201, 0},
        {"ends after the header", whole_int.substr(0, 16), ReadStatus::end_of_data,
         HeaderStep::colour_map, 0, 0, 0x0201, 0x0403},
        {"ends inside entry 5", whole_int.substr(0, 16 + 5 * 12 + 7), ReadStatus::cut_short,
         HeaderStep::colour_map, 7, 5, 0x0201, 0x0403},
        {"ends before the last entry", whole_float.substr(0, 10 + 255 * 12),
         ReadStatus::end_of_data, HeaderStep::colour_map, 0, 255, 0x0201, 0x0403},
        {"ends inside the last entry", whole_float.substr(0, 10 + 255 * 12 + 11),
         ReadStatus::cut_short, HeaderStep::colour_map, 11, 255, 0x0201, 0x0403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Input input(c.file);
        // A fresh header for each case, so a size left from an earlier case cannot pass for one
        // that arrived.
        PictureHeader header;
        static ColourMap map;
        HeaderResult r = read_picture_header(*input, header, map);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.entry, c.entry);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
    }
}

TEST(PictureHeader, PartOfAnEntryThatArrivedWholeIsKept)
{
    // Entry 2 ends after its red component and half of green.
    Bytes file = int_picture(1, 1, "").substr(0, 16 + 2 * 12 + 6);
    // The file is 46 bytes long. Entry 2 starts at byte 40, so its red takes bytes 40 to 43 and
    // just two bytes of green are left.
    Input input(file);
    PictureHeader header;
    static ColourMap map;
    HeaderResult r = read_picture_header(*input, header, map);
    EXPECT_EQ(r.step, HeaderStep::colour_map);
    EXPECT_EQ(r.entry, 2);
    // Entry 1 is whole, and its blue is -1 - 7.
    EXPECT_EQ(map.entry[1].thousandths[2], -8);
    EXPECT_EQ(map.entry[2].thousandths[0], 2001);
    // Two of four bytes arrived. The component has to read as zero, not as a number made from the
    // half that is there.
    EXPECT_EQ(map.entry[2].thousandths[1], 0);
    EXPECT_EQ(map.entry[2].thousandths[2], 0);
}

// Covers the ends of both count ranges: 127 is the longest repeat run and 128 the shortest literal
// run, 128 pixels against one.
TEST(PictureRun, CountBytes)
{
    struct Case {
        int count;
        RunKind kind;
        int pixels;
    };
    const Case cases[] = {
        {0, RunKind::repeat, 1},     {1, RunKind::repeat, 2},     {127, RunKind::repeat, 128},
        {128, RunKind::literal, 1},  {129, RunKind::literal, 2},  {255, RunKind::literal, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        Bytes data = bytes({c.count});
        if (c.kind == RunKind::repeat) {
            data += bytes({0xA7});
        } else {
            for (int i = 0; i < c.pixels; ++i)
                data += static_cast<char>(i * 3 + 1);
        }
        // Count 5 gives six pixels of 0x42. Reading this run correctly shows that the one before
        // it used up exactly its own bytes.
        data += bytes({0x05, 0x42}); // the run after it
        Input input(int_picture(1, 1, data));
        PictureHeader header;
        read_ok_header(*input, header);
        // The leading :: is needed: inside a TEST body plain `Run` would find the member function
        // of testing::Test. The object is static and reused, so count and kind must be set anew by
        // each read.
        static ::Run run;
        ASSERT_EQ(read_run(*input, run), ReadStatus::ok);
        EXPECT_EQ(run.kind, c.kind);
        ASSERT_EQ(run.count, c.pixels);
        for (int i = 0; i < c.pixels; ++i)
            ASSERT_EQ(run.pixels[i], c.kind == RunKind::repeat ? 0xA7 : (i * 3 + 1) & 0xFF) << i;
        ASSERT_EQ(read_run(*input, run), ReadStatus::ok);
        EXPECT_EQ(run.kind, RunKind::repeat);
        EXPECT_EQ(run.count, 6);
        EXPECT_EQ(run.pixels[5], 0x42);
        EXPECT_EQ(read_run(*input, run), ReadStatus::end_of_data);
        // Asked a second time, the end of the data must give the same answer.
        EXPECT_EQ(read_run(*input, run), ReadStatus::end_of_data);
    }
}

// A cut run still reports its kind, and `count` is the number of pixels that arrived, not the
// number the count byte promised.
TEST(PictureRun, CutShortRuns)
{
    struct Case {
        const char *name;
        Bytes data;
        RunKind kind;
        std::vector<int> pixels;
    };
    // Count 130 promises 130 - 127 = 3 pixels; with two bytes left the run has count 2. A repeat
    // run without its value has nothing to repeat, so its count is 0.
    const Case cases[] = {
        {"repeat without its value", bytes({4}), RunKind::repeat, {}},
        {"literal without pixels", bytes({130}), RunKind::literal, {}},
        {"literal of 3 with 2", bytes({130, 9, 8}), RunKind::literal, {9, 8}},
        {"literal of 128 with 127", bytes({255}) + Bytes(127, '\x33'), RunKind::literal,
         std::vector<int>(127, 0x33)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Input input(int_picture(1, 1, c.data));
        PictureHeader header;
        read_ok_header(*input, header);
        static ::Run run;
        ASSERT_EQ(read_run(*input, run), ReadStatus::cut_short);
        EXPECT_EQ(run.kind, c.kind);
        ASSERT_EQ(run.count, static_cast<int>(c.pixels.size()));
        for (std::size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(run.pixels[i], c.pixels[i]);
        // The cut run took the bytes that were left, so the next read finds no count byte and
        // reports a plain end.
        EXPECT_EQ(read_run(*input, run), ReadStatus::end_of_data);
    }
}

// Rows with known pixels, each case read directly and again as runs taken first and decoded after.
// Both ways must give the same rows and the same final status.
TEST(PictureRow, RowsFromRuns)
{
    struct Case {
        const char *name;
        int width;
        Bytes data;
        std::vector<std::vector<int>> rows; // complete rows, then end_of_data
    };
    // In "repeat of 5 carries past 3", bytes 4, 7 make five 7s: three fill the row and two are
    // dropped. The next row starts at the following count byte, so 128, 6 and 1, 8 give 6, 8, 8.
    // The wide row is 128 + 128 + 44 = 300 pixels.
    const Case cases[] = {
        {"repeat 2,9", 3, bytes({2, 9}), {{9, 9, 9}}},
        {"literal 130,1,2,3", 3, bytes({130, 1, 2, 3}), {{1, 2, 3}}},
        {"example row", 6, bytes({2, 5, 130, 1, 2, 3}), {{5, 5, 5, 1, 2, 3}}},
        {"repeat of 5 carries past 3", 3, bytes({4, 7, 128, 6, 1, 8}), {{7, 7, 7}, {6, 8, 8}}},
        {"literal carries past the width", 2, bytes({130, 1, 2, 3, 0, 4, 0, 5}),
         {{1, 2}, {4, 5}}},
        {"rows of one pixel", 1, bytes({0, 1, 128, 2, 0, 3}), {{1}, {2}, {3}}},
        {"wide row of runs", 300, bytes({127, 1, 255}) + Bytes(128, '\x02') + bytes({43, 3}),
         {[] {
             std::vector<int> r(300, 1);
             std::fill(r.begin() + 128, r.begin() + 256, 2);
             std::fill(r.begin() + 256, r.end(), 3);
             return r;
         }()}},
        {"ends right after the colour map", 3, "", {}},
        {"incomplete row is dropped", 3, bytes({1, 4, 0, 9, 0, 1}), {{4, 4, 9}}},
        {"row ends inside a literal run", 4, bytes({131, 1, 2}), {}},
        {"row ends before a repeat value", 4, bytes({1, 2, 1}), {}},
    };
    for (const Case &c : cases) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? ", runs taken then decoded" : ""));
            // Opened anew for each way of reading, since an input cannot be rewound once rows have
            // been taken from it.
            Input input(int_picture(c.width, 1, c.data));
            PictureHeader header;
            read_ok_header(*input, header);
            // decode_row_runs may write up to row_padding bytes past the width, so the buffer has
            // to include them even for a row of one pixel.
            std::vector<unsigned char> row(static_cast<std::size_t>(c.width) + row_padding);
            std::vector<unsigned char> taken(row_runs_room(c.width));
            auto read = [&] {
                if (!split)
                    return read_row(*input, c.width, row.data());
                // `taken` is decoded only after ok; with another status it does not hold a whole
                // row.
                std::size_t length = 0;
                ReadStatus status = take_one_row_runs(*input, c.width, taken.data(), length);
                if (status == ReadStatus::ok)
                    decode_row_runs(taken.data(), length, c.width, row.data(), CpuForms::plain);
                return status;
            };
            for (const auto &want : c.rows) {
                ASSERT_EQ(read(), ReadStatus::ok);
                EXPECT_EQ(std::vector<int>(row.begin(), row.begin() + c.width), want);
            }
            // Also covers data that stops inside a row. After 4, 4, 9 the bytes 0, 1 give one
            // pixel of a row of three, and that row must not be delivered.
            EXPECT_EQ(read(), ReadStatus::end_of_data);
        }
    }
}

// Rows against the same runs read one by one: runs of every kind and
// length, or mostly short repeat runs (several in a row take the quick
// path together), rows that cut runs anywhere, well past one buffer of
// input, each row in a buffer of exactly its width or, padded, of its
// width and the padding; in the plain form and, where the CPU has them,
// with SSSE3's shuffles.
TEST(PictureRow, RowsAgreeWithTheirRuns)
{
    for (bool short_runs : {false, true}) {
        // Fixed seeds, so a failure comes back with the same data on the next run.
        std::mt19937 rng(short_runs ? 23 : 17);
        Bytes data;
        while (data.size() < 3 * PictureInput::capacity) {
            int count = static_cast<int>(rng() % 256);
            // With short_runs, about seven counts in eight are reduced to 0..15, repeat runs of 1
            // to 16 pixels. The rest keep their full range, so literal and long runs still turn up
            // between them.
            if (short_runs && rng() % 8 != 0)
                count %= 16;
            data += static_cast<char>(count);
            // A literal run needs one byte for each pixel, a repeat run a single value: count 130
            // is followed by three bytes, count 5 by one.
            int values = count >= 128 ? count - 127 : 1;
            for (int i = 0; i < values; ++i)
                data += static_cast<char>(rng());
        }
        // Two choices in one number: form % 4 is the way of reading, and from 4 on the SSSE3 form
        // is used. Form 6 is runs taken a row at a time and decoded with SSSE3.
        for (int form = 0; form < 8; ++form) {
            // Plain, padded, split into runs taken and then decoded, a row
            // at a time or in batches that end for rows or for room.
            int way = form % 4;
            bool padded = way > 0;
            CpuForms cpu = form >= 4 ? CpuForms::ssse3 : CpuForms::plain;
            // Skips the SSSE3 rounds on a CPU without it, where those instructions would fault.
            // The comparison relies on the CpuForms values being in ascending order.
            if (cpu > cpu_forms_within(nullptr))
                continue;
            // Includes widths on both sides of 16, the size of the padding, and of 128, the
            // longest run.
            for (int width : {1, 5, 16, 17, 63, 64, 65, 100, 127, 128, 129, 480, 2048}) {
                SCOPED_TRACE("short runs " + std::to_string(short_runs) + " way " +
                             std::to_string(way) + " form " + std::to_string(static_cast<int>(cpu)) +
                             " width " + std::to_string(width));
                Input rows(int_picture(width, 1, data));
                // Has to come after the Input is built, because open_picture_input sets `form`
                // itself and would overwrite an earlier choice.
                rows.in->form = cpu;
                // A second input over the same bytes, read run by run, supplies the expected
                // pixels. The two must not share an input, since each read moves it on.
                Input runs(int_picture(width, 1, data));
                PictureHeader header;
                read_ok_header(*rows, header);
                read_ok_header(*runs, header);
                std::size_t room = static_cast<std::size_t>(width + (padded ? row_padding : 0));
                std::vector<unsigned char> row(room);
                std::vector<unsigned char> taken(row_runs_room(width));
                // Room for three rows at their largest, while up to seven are asked for. At width
                // 1 that is 3 x 147 = 441 bytes: rows of two bytes reach seven first, long runs
                // use up the room first.
                std::vector<unsigned char> batch(3 * row_runs_room(width));
                // Rows decoded from the last batch; `next` is the first one not yet handed out.
                // `batch_status` is what ended that batch.
                std::vector<std::vector<unsigned char>> queue;
                std::size_t next = 0;
                ReadStatus batch_status = ReadStatus::ok;
                auto read = [&] {
                    if (way == 3) {
                        // Fetches again only when the queue is used up and the last batch ended
                        // well. Rows that came whole before the end of the data are thus handed
                        // out before the end is reported.
                        if (next == queue.size() && batch_status == ReadStatus::ok) {
                            std::size_t ends[7];
                            int count = 0;
                            batch_status = take_whole_rows_runs(*rows, width, batch.data(), batch.size(),
                                                          ends, 7, count);
                            queue.assign(static_cast<std::size_t>(count),
                                         std::vector<unsigned char>(room));
                            next = 0;
                            for (int i = 0; i < count; ++i) {
                                // The runs of the rows lie one after another, so a row starts
                                // where the one before it ended.
                                std::size_t start = i == 0 ? 0 : ends[i - 1];
                                // The decoder reads 16 bytes past a row's runs, so these must lie
                                // inside the batch even for its last row.
                                EXPECT_LE(ends[i] + 16, batch.size());
                                decode_row_runs(batch.data() + start, ends[i] - start, width,
                                                queue[static_cast<std::size_t>(i)].data(), cpu);
                            }
                        }
                        // Nothing was left or fetched, so the status that ended the batch is the
                        // answer, and it stays the answer on later calls.
                        if (next == queue.size())
                            return batch_status;
                        row = queue[next++];
                        return ReadStatus::ok;
                    }
                    if (way == 2) {
                        std::size_t length = 0;
                        ReadStatus status = take_one_row_runs(*rows, width, taken.data(), length);
                        if (status == ReadStatus::ok) {
                            EXPECT_LE(length + 16, taken.size());
                            decode_row_runs(taken.data(), length, width, row.data(), cpu);
                        }
                        return status;
                    }
                    return padded ? read_padded_row(*rows, width, row.data())
                                  : read_row(*rows, width, row.data());
                };
                std::vector<unsigned char> want;
                static ::Run run;
                int count = 0;
                for (;;) {
                    want.clear();
                    ReadStatus status = ReadStatus::ok;
                    // Gathers whole runs until the row is full. `status` is set inside the
                    // condition, so the loop also stops at the end of the data, with `want`
                    // shorter than the width.
                    while (want.size() < static_cast<std::size_t>(width) &&
                           (status = read_run(*runs, run)) == ReadStatus::ok)
                        want.insert(want.end(), run.pixels, run.pixels + run.count);
                    if (want.size() < static_cast<std::size_t>(width)) {
                        ASSERT_EQ(read(), ReadStatus::end_of_data);
                        break;
                    }
                    // Drops what the last run had past the row's end. At width 5, runs of 3 and 4
                    // pixels make 7, and the last two go.
                    want.resize(static_cast<std::size_t>(width));
                    ASSERT_EQ(read(), ReadStatus::ok) << "row " << count;
                    // Compares `width` bytes and no more, as the padding behind them is undefined.
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), row.begin()))
                        << "row " << count;
                    ++count;
                }
                // Guards against a comparison that passes because no row was read.
                EXPECT_GT(count, 0);
            }
        }
    }
}

// Feeds `data` into a pipe a few bytes at a time, so reads come back short
// and runs arrive in pieces; read as rows, and as runs taken then decoded.
TEST(PictureInput, PipeInSmallPieces)
{
    // Row y is three pixels of y and a literal pixel of 200 - y, four in all, so a lost or
    // repeated row shows in the values.
    Bytes data;
    for (int y = 0; y < 40; ++y)
        data += bytes({2, y, 128, 200 - y});
    Bytes file = float_header(1026, 4, 40) + float_map() + data;

    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "runs taken then decoded" : "rows");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Writes from a thread of its own, so that the pipe filling up cannot block the reader.
        // Until the join below, checks must be EXPECT: an early return would destroy a running
        // std::thread, which ends the process.
        std::thread writer([&] {
            // Seven divides neither the 12 bytes of a map entry nor the 4 bytes of a row, so
            // pieces end at changing places inside them. Closing the write end afterwards is what
            // lets the reader see the end of the data.
            for (std::size_t i = 0; i < file.size(); i += 7) {
                std::size_t n = std::min<std::size_t>(7, file.size() - i);
                if (::write(fds[1], file.data() + i, n) != static_cast<ssize_t>(n))
                    break;
            }
            ::close(fds[1]);
        });
        auto in = std::make_unique<PictureInput>();
        open_picture_input(*in, fds[0]);
        PictureHeader header;
        static ColourMap map;
        HeaderResult r = read_picture_header(*in, header, map);
        EXPECT_EQ(r.status, ReadStatus::ok);
        EXPECT_EQ(header.version, 1026);
        EXPECT_EQ(header.width, 4);
        EXPECT_EQ(header.height, 40);
        EXPECT_EQ(map.entry[255].intensity[2], 256.0f);
        unsigned char row[4 + row_padding];
        unsigned char taken[row_runs_room(4)];
        auto read = [&] {
            if (!split)
                return read_row(*in, 4, row);
            std::size_t length = 0;
            ReadStatus status = take_one_row_runs(*in, 4, taken, length);
            if (status == ReadStatus::ok)
                decode_row_runs(taken, length, 4, row, CpuForms::plain);
            return status;
        };
        int rows = 0;
        while (read() == ReadStatus::ok) {
            EXPECT_EQ(row[0], rows);
            EXPECT_EQ(row[2], rows);
            EXPECT_EQ(row[3], 200 - rows);
            ++rows;
        }
        EXPECT_EQ(rows, 40);
        // Joined before the read end is closed; a write to a pipe without a reader would raise
        // SIGPIPE.
        writer.join();
        ::close(fds[0]);
    }
}

// A read that fails once data has been buffered: the descriptor is swapped
// for a directory, which cannot be read.
TEST(PictureInput, ReadErrorInThePixelData)
{
    // Three times the input's buffer, so the data cannot all have been buffered when the
    // descriptor is swapped.
    const std::size_t data_size = 3 * PictureInput::capacity;
    Bytes data;
    while (data.size() < data_size)
        data += bytes({0, 1});
    Input input(int_picture(2, static_cast<int>(data_size / 2), data));
    PictureHeader header;
    read_ok_header(*input, header);
    int dir = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // Puts the directory behind the same descriptor number, so the open input carries on and its
    // next read fails. Input still closes that number; `dir` itself is closed here.
    ASSERT_EQ(::dup2(dir, input.fd), input.fd);
    ::close(dir);

    unsigned char row[2];
    ReadStatus status;
    int rows = 0;
    while ((status = read_row(*input, 2, row)) == ReadStatus::ok)
        ++rows;
    // The row in progress when the read fails must not be taken for a plain end of the data.
    EXPECT_EQ(status, ReadStatus::read_error);
    // Bytes buffered before the failure are still delivered as rows.
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, static_cast<int>(data_size / 2));
    static ::Run run;
    // The error has to show on later reads as well, through read_run as through read_row.
    EXPECT_EQ(read_run(*input, run), ReadStatus::read_error);
}

TEST(PictureInput, ReadErrorOnTheFirstWord)
{
    // Built without Input, which would put a readable memory file behind it. Opening a directory
    // for reading succeeds, but read() on it fails, so the very first word meets the error.
    auto in = std::make_unique<PictureInput>();
    int dir = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    open_picture_input(*in, dir);
    PictureHeader header;
    static ColourMap map;
    HeaderResult r = read_picture_header(*in, header, map);
    EXPECT_EQ(r.status, ReadStatus::read_error);
    EXPECT_EQ(r.step, HeaderStep::first_word);
    EXPECT_EQ(r.bytes, 0u);
    ::close(dir);
}

// Random and damaged files: the reader must end every one of them without
// reading past its buffers (the sanitizer build checks that).
TEST(PictureInput, HostileFiles)
{
    std::mt19937 random(20261222);
    std::vector<Bytes> files;
    Bytes good = int_picture(5, 4, bytes({4, 1, 132, 1, 2, 3, 4, 5, 0, 7, 3, 8, 127, 9}));
    // Steps grow with the length: every length up to 50, then every second one, and about 60 bytes
    // apart near the end. Cuts are thus densest in the header and the first entries.
    for (std::size_t n = 0; n <= good.size(); n += 1 + n / 50)
        files.push_back(good.substr(0, n));
    // A whole header and a zero map of 256 x 12 = 3072 bytes come first, so these files get as far
    // as the pixel data and the random bytes are read as runs.
    for (int i = 0; i < 200; ++i) {
        Bytes f = i % 2 ? int_header(16, 1 + i, 3) : float_header(1024, 1 + i, 3);
        f += Bytes(3072, '\0');
        std::size_t n = random() % 2000;
        for (std::size_t k = 0; k < n; ++k)
            f += static_cast<char>(random());
        files.push_back(f);
    }
    // Random from the first byte on, so the variant and the sizes are random too. Files too short
    // for their map stop at the header check below.
    for (int i = 0; i < 50; ++i) {
        Bytes f;
        std::size_t n = random() % 4000;
        for (std::size_t k = 0; k < n; ++k)
            f += static_cast<char>(random());
        files.push_back(f);
    }
    for (const Bytes &f : files) {
        Input input(f);
        PictureHeader header;
        static ColourMap map;
        HeaderResult r = read_picture_header(*input, header, map);
        if (r.status != ReadStatus::ok)
            continue;
        // Random headers can hold a zero or negative width, while read_row needs one above zero.
        int width = header.width > 0 ? header.width : 1;
        std::vector<unsigned char> row(static_cast<std::size_t>(width));
        std::size_t rows = 0;
        while (read_row(*input, width, row.data()) == ReadStatus::ok)
            ++rows;
        // Every row takes at least two bytes of the file.
        EXPECT_LE(rows * 2, f.size());
        static ::Run run;
        // Whatever stopped the rows, no bytes may be left over for another run.
        EXPECT_EQ(read_run(*input, run), ReadStatus::end_of_data);
    }
}

// 0.7f is slightly less than 0.7, so its product is 699.99999 and truncates to 699. Multiplied in
// float it would round up to 700, so the product needs more precision. -0.7f gives -699, which
// rules out rounding down.
TEST(PictureConversion, ComponentToThousandths)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float component;
        std::int32_t thousandths;
    };
    const Case cases[] = {
        {0.7f, 699},       {1.0f, 1000},      {0.0f, 0},        {0.5f, 500},
        {0.2f, 200},       {0.001f, 1},       {-0.7f, -699},    {0.0009f, 0},
        {-0.0009f, 0},     {1e10f, std::numeric_limits<std::int32_t>::max()},
        {-1e10f, std::numeric_limits<std::int32_t>::min()},
        {inf, std::numeric_limits<std::int32_t>::max()},
        {-inf, std::numeric_limits<std::int32_t>::min()},
        {std::nanf(""), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(component_to_thousandths(c.component), c.thousandths) << c.component;
}

// Values outside 0..1000 are scaled, not clamped: 2000 gives 2.0. The comparison is exact, so the
// result must be the nearest float; 700 times 0.001f in float arithmetic would land one step above
// 0.7f.
TEST(PictureConversion, ComponentToUnit)
{
    struct Case {
        std::int32_t component;
        float unit;
    };
    const Case cases[] = {
        {1000, 1.0f}, {500, 0.5f}, {0, 0.0f}, {250, 0.25f}, {-1000, -1.0f}, {2000, 2.0f},
        {1, 0.001f},  {700, 0.7f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(component_to_unit(c.component), c.unit) << c.component;
}

// Sets variant and version by hand, so it can pair them as the header reader would not, such as a
// floating header with version 16. A version counts only within the range of its own variant.
TEST(PictureHeaderVersion, EachVariantsOwnRange)
{
    struct Case {
        PictureVariant variant;
        std::int16_t version;
        bool known;
    };
    const PictureVariant i = PictureVariant::integer, f = PictureVariant::floating;
    const Case cases[] = {
        {i, 15, false},   {i, 16, true},    {i, 20, true},    {i, 21, false},  {i, -16, false},
        {f, 1023, false}, {f, 1024, true},  {f, 1028, true},  {f, 1029, false},
        {i, 1024, false}, {f, 16, false},
    };
    for (const Case &c : cases) {
        PictureHeader header;
        header.variant = c.variant;
        header.version = c.version;
        EXPECT_EQ(picture_version_known(header), c.known) << c.version;
    }
}

} // namespace
