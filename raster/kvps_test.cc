// kvps' document pieces: the page, samples and hex lines in every form
// this CPU runs; and whole runs, many in one process.
#include "endrun.h"
#include "hexlines.h"
#include "kvps.h"
#include "options.h"
#include "page.h"
#include "picwrite.h"
#include "samples.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each row holds a picture's size and the geometry worked out for it by hand. The rows cover both
// sides of the 1.38 ratio, turned and upright pictures, and sides as small as one pixel.
TEST(PageGeometry, WorkedPictures)
{
    struct Case {
        int width, height;
        bool turned;
        int llx, lly, urx, ury, tx, ty, sx, sy;
    };
    // 640 x 480 scales by 468 / 480 = 0.975, whose float lies just above it. The lower edge (792 -
    // 640 s) / 2 then falls just under 84 and truncates to 83, and the upper edge is 624 + 83 =
    // 707.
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
        // The cases share their expectations, so the trace names the picture that failed.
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

// The truncations in page_geometry depend on which side of the decimal value a float falls, so the
// stored floats are compared exactly here.
TEST(PageGeometry, SinglePrecisionRoundings)
{
    PageGeometry g = page_geometry(640, 480);
    EXPECT_EQ(g.ratio, 1.3333334f);
    EXPECT_EQ(g.points_per_pixel, 0.975f);
    // Widening to double keeps the float's exact value, which shows that it lies above 0.975. That
    // excess is what makes 640 x 480 start at 83 instead of 84.
    EXPECT_GT(static_cast<double>(g.points_per_pixel), 0.975);
    g = page_geometry(138, 100);
    // Because this ratio is below the double 1.38, 138 x 100 is scaled by its short side: 468 /
    // 100 as a float is just under 4.68, so 100 pixels truncate to 467 points.
    EXPECT_LT(static_cast<double>(g.ratio), 1.38); // the float of 1.38 lies below it
    EXPECT_LT(static_cast<double>(g.points_per_pixel), 4.68);
    g = page_geometry(320, 200);
    EXPECT_EQ(g.ratio, 1.6f);
    EXPECT_EQ(g.points_per_pixel, 2.025f);
}

// Every month and weekday name appears at least once, along with zero-padded days and times and a
// leap second of 60.
TEST(CreationDate, EnglishNamesAndTwoDigitFields)
{
    struct Case {
        int wday, mon, mday, hour, min, sec, year;
        const char *text;
    };
    // The weekday is printed as given and not worked out from the date, so a row need not name a
    // real calendar day.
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
        // tm_year counts from 1900, so 2025 is stored as 125.
        when.tm_year = c.year - 1900;
        // The text takes 24 characters and a terminating zero, within the 32 bytes the function
        // asks for.
        char text[32];
        format_creation_date(when, text);
        EXPECT_STREQ(text, c.text);
    }
}

// A path without a slash is its own title, a path ending in one has an empty title, and a
// backslash is an ordinary character.
TEST(Title, AfterTheLastSlash)
{
    EXPECT_STREQ(picture_title("pics/house.pic"), "house.pic");
    EXPECT_STREQ(picture_title("house.pic"), "house.pic");
    EXPECT_STREQ(picture_title("/a/b/c/pic"), "pic");
    EXPECT_STREQ(picture_title("dir/"), "");
    EXPECT_STREQ(picture_title("a\\b.pic"), "a\\b.pic");
}

// kvps' distinct forms that this CPU runs, the plain one first.
std::vector<CpuForms> hex_paths()
{
    // The forms are compared as ordered values: one is kept when it is no higher than the limit
    // that cpu_forms_within reports, so a CPU with fewer features tests fewer forms.
    std::vector<CpuForms> forms;
    for (CpuForms form : {CpuForms::plain, CpuForms::ssse3, CpuForms::avx2, CpuForms::avx512_vbmi})
        if (form <= cpu_forms_within(nullptr))
            forms.push_back(form);
    return forms;
}

std::string path_name(CpuForms form)
{
    // The enumerator's value is the index, so these names must stay in the order of CpuForms,
    // including sse2, which hex_paths leaves out.
    const char *names[] = {"plain", "sse2", "ssse3", "avx2", "avx512vbmi"};
    return names[static_cast<int>(form)];
}

// A literal run of `count` values from `first` in steps of `step`.
void add_literal(std::vector<unsigned char> &data, std::vector<int> &pixels, int count,
                 int first, int step)
{
    // Count bytes from 128 to 255 announce 1 to 128 literal pixels, so `count` must lie in that
    // range; 4 pixels are written as 131.
    data.push_back(static_cast<unsigned char>(127 + count));
    for (int i = 0; i < count; ++i) {
        int v = (first + i * step) % 256;
        data.push_back(static_cast<unsigned char>(v));
        pixels.push_back(v);
    }
}

// A picture input over `bytes` in a memory file; the caller closes its fd.
std::unique_ptr<PictureInput> input_over(const std::vector<unsigned char> &bytes)
{
    int fd = ::memfd_create("runs", 0);
    // These checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function returning void.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write left the offset at the end of the file, where the first read would find no data.
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    auto in = std::make_unique<PictureInput>();
    open_picture_input(*in, fd);
    return in;
}

// Runs decoded straight into samples by every path: each run's pixels
// through the sample table (every value, in literal runs of every length
// class), a literal run cut short keeps what arrived (even nothing), a
// repeat run without its value gives nothing.
TEST(RunSamples, EachRunsPixelsAsSamples)
{
    // The levels run below 0 and above 127, so the table has to keep the low eight bits rather
    // than clamp. As 167 is odd, all 256 low bytes differ, and a wrong lookup cannot give the
    // right sample by chance.
    std::int16_t grey[256];
    for (int v = 0; v < 256; ++v)
        grey[v] = static_cast<std::int16_t>((v * 167 + 13) % 512 - 256); // a shuffle
    // The bytes 2, 5 are a repeat run: a count of 2 means three pixels of value 5.
    std::vector<unsigned char> data{2, 5};
    std::vector<std::vector<int>> runs{{5, 5, 5}};
    // Each triple is a run's length, first value and step. The lengths sit on and beside multiples
    // of 32, where a vector loop hands over to its tail.
    const int literals[][3] = {{128, 0, 1},  {128, 128, 1}, {1, 200, 0}, {31, 7, 3},
                               {33, 250, 5}, {64, 77, 11},  {100, 3, 2}, {127, 90, 9}};
    for (const auto &l : literals) {
        runs.emplace_back();
        add_literal(data, runs.back(), l[0], l[1], l[2]);
    }
    // 127 is the highest repeat count and gives 128 pixels, the longest run there is.
    data.push_back(127);
    data.push_back(255);
    runs.push_back(std::vector<int>(128, 255));
    // 131 announces four pixels, but the data ends after 8 and 6.
    data.insert(data.end(), {131, 8, 6}); // cut short after two of four
    for (CpuForms path : hex_paths()) {
        SCOPED_TRACE(path_name(path));
        GreySamples samples;
        set_grey_samples(samples, grey, path);
        // The table is checked before any run is decoded, and a wrong entry stops the test, since
        // the later differences would only repeat it.
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(samples.sample[v], static_cast<unsigned>(grey[v]) & 0xFF) << v;
        auto samples_of = [&](const std::vector<int> &pixels) {
            std::vector<int> want;
            for (int v : pixels)
                want.push_back(static_cast<unsigned>(grey[v]) & 0xFF);
            return want;
        };
        // The whole data; then a literal run cut before its first pixel, and
        // a repeat run without its value, after the first run.
        const std::vector<unsigned char> inputs[] = {data, {2, 5, 255}, {2, 5, 0}};
        for (const auto &input : inputs) {
            auto in = input_over(input);
            unsigned char out[128];
            // A run never has -1 pixels, so a call that leaves the count unset shows up.
            int count = -1;
            // Only the two short inputs are three bytes long, so the size tells which expectations
            // apply.
            if (input.size() == 3) {
                ASSERT_EQ(read_run_samples(*in, samples, out, count), ReadStatus::ok);
                EXPECT_EQ(std::vector<int>(out, out + count), samples_of(runs[0]));
                EXPECT_EQ(read_run_samples(*in, samples, out, count), ReadStatus::cut_short);
                EXPECT_EQ(count, 0);
            } else {
                for (const auto &run : runs) {
                    ASSERT_EQ(read_run_samples(*in, samples, out, count), ReadStatus::ok);
                    EXPECT_EQ(std::vector<int>(out, out + count), samples_of(run));
                }
                // The status alone would hide the pixels that did arrive: the count must be 2
                // here, with both samples in place.
                EXPECT_EQ(read_run_samples(*in, samples, out, count), ReadStatus::cut_short);
                EXPECT_EQ(std::vector<int>(out, out + count), samples_of({8, 6}));
            }
            ::close(in->fd);
        }
    }
}

// Runs taken where they lie in the buffer, as kvps takes them, with the
// rest read one by one: every path gives each pixel's sample, across the
// buffer's refills and the stretch at its end where a run is read alone,
// with the room left in `out` cutting in anywhere; the data ends inside a
// literal run.
TEST(RunSamples, BufferedRunsAsSamplesOnEveryPath)
{
    std::int16_t grey[256];
    for (int v = 0; v < 256; ++v)
        grey[v] = static_cast<std::int16_t>((v * 211 + 5) % 700 - 300);
    // `data` holds the coded runs and `want` the samples they must give, both built in the same
    // loop. Three buffers' worth of bytes forces several refills.
    std::vector<unsigned char> data;
    std::vector<int> want;
    unsigned seed = 12345;
    // A fixed seed gives the same runs each time, so a failure can be repeated. The upper bits are
    // used because the low bits of such a generator repeat after short periods.
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    while (data.size() < 3 * PictureInput::capacity) {
        // A quarter of the counts are spread over 1 to 128; the others are 1 to 8 or 121 to 128,
        // so very short and nearly full runs come up often.
        int count = 1 + static_cast<int>(next(4) == 0 ? next(128) : next(8) + 120 * next(2));
        if (next(2) == 0) {
            data.push_back(static_cast<unsigned char>(127 + count));
            for (int i = 0; i < count; ++i) {
                int v = static_cast<int>(next(256));
                data.push_back(static_cast<unsigned char>(v));
                want.push_back(static_cast<unsigned>(grey[v]) & 0xFF);
            }
        } else {
            int v = static_cast<int>(next(256));
            // A repeat run stores its count less one, so 1 to 128 pixels become 0 to 127 and stay
            // apart from literal counts.
            data.push_back(static_cast<unsigned char>(count - 1));
            data.push_back(static_cast<unsigned char>(v));
            want.insert(want.end(), static_cast<std::size_t>(count),
                        static_cast<int>(static_cast<unsigned>(grey[v]) & 0xFF));
        }
    }
    // 140 announces 13 literal pixels and only three follow, so the data ends inside the run.
    data.insert(data.end(), {140, 1, 2, 3});
    for (int v : {1, 2, 3})
        want.push_back(static_cast<unsigned>(grey[v]) & 0xFF);
    for (CpuForms path : hex_paths()) {
        // No room is below 128, because read_run_samples may write a whole run of 128 into the
        // same `out`.
        for (std::size_t room : {std::size_t{128}, std::size_t{200}, std::size_t{8192}}) {
            SCOPED_TRACE(path_name(path) + ", room " + std::to_string(room));
            GreySamples samples;
            set_grey_samples(samples, grey, path);
            auto in = input_over(data);
            std::vector<int> got;
            std::vector<unsigned char> out(room);
            std::size_t taken_in_all = 0;
            ReadStatus status = ReadStatus::ok;
            // Buffered runs are taken as long as there are some. When none can be taken, one run
            // is read alone, which moves the input on past a refill or reports its end.
            while (status == ReadStatus::ok) {
                std::size_t taken = take_buffered_runs(*in, samples, out.data(), room);
                ASSERT_LE(taken, room);
                taken_in_all += taken;
                got.insert(got.end(), out.begin(), out.begin() + static_cast<long>(taken));
                // Only a result of 0 hands over to the single read; with the room unused, another
                // try at the buffer comes first.
                if (taken > 0)
                    continue;
                int count = -1;
                status = read_run_samples(*in, samples, out.data(), count);
                // The count is added whatever the status, so the three samples of the cut run are
                // compared too.
                got.insert(got.end(), out.begin(), out.begin() + count);
            }
            EXPECT_EQ(status, ReadStatus::cut_short);
            // Reading every run alone would give the same samples, so this makes sure the buffered
            // path did more than half of the work.
            EXPECT_GT(taken_in_all, want.size() / 2);
            // The sizes must agree before std::mismatch walks both vectors, as it takes no end for
            // the second one.
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "first difference at "
                                     << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                            got.begin();
            ::close(in->fd);
        }
    }
}

// Encodes the samples in pieces of `piece` and ends the lines, through
// `path`.
std::string encode(const std::vector<unsigned char> &samples, std::size_t piece, CpuForms path)
{
    // One object serves all calls, so start_hex_lines has to clear the position within the line
    // left by the previous text.
    static HexLines hex;
    start_hex_lines(hex, path);
    std::string text;
    for (std::size_t i = 0; i < samples.size(); i += piece) {
        std::size_t n = std::min(piece, samples.size() - i);
        // The buffer is eight bytes longer than hex_room(n), while the count returned must stay
        // within hex_room(n) itself.
        std::vector<char> out(hex_room(n) + 8, '#');
        std::size_t written = hex_encode(hex, samples.data() + i, n, out.data());
        EXPECT_LE(written, hex_room(n));
        text.append(out.data(), written);
    }
    // Ending the lines may add one byte at most, which is all the room given here.
    char end[1];
    text.append(end, hex_finish(hex, end));
    return text;
}

// The expected text is built digit by digit from a list of line lengths, independently of the
// encoder, and each form must match it for every piece size.
TEST(HexLines, SixtyFourSamplesALine)
{
    struct Case {
        std::size_t samples;
        std::vector<std::size_t> line_lengths;
    };
    // 129 samples make two lines of 128 digits and one of 2. No samples at all still give one
    // empty line.
    const Case cases[] = {
        {0, {0}},          {1, {2}},           {63, {126}},       {64, {128}},
        {65, {128, 2}},    {100, {128, 72}},   {128, {128, 128}}, {129, {128, 128, 2}},
        {1000, {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 80}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> samples(c.samples);
        for (std::size_t i = 0; i < c.samples; ++i)
            samples[i] = static_cast<unsigned char>(i * 7);
        std::string want;
        std::size_t at = 0;
        static const char digits[] = "0123456789ABCDEF";
        for (std::size_t length : c.line_lengths) {
            for (std::size_t k = 0; k < length / 2; ++k, ++at) {
                want += digits[samples[at] >> 4];
                want += digits[samples[at] & 15];
            }
            want += '\n';
        }
        // This checks the table of cases itself: its line lengths must add up to exactly the
        // samples given.
        ASSERT_EQ(at, c.samples);
        for (CpuForms path : hex_paths()) {
            // Pieces of 3 do not divide 64, so lines break inside a piece and the encoder has to
            // carry its position from call to call.
            for (std::size_t piece : {1, 3, 64, 128, 1000}) {
                SCOPED_TRACE(std::to_string(c.samples) + " samples in pieces of " +
                             std::to_string(piece) + ", " + path_name(path));
                EXPECT_EQ(encode(samples, piece, path), want);
            }
        }
    }
}

// Each vector path against the table, byte for byte: every sample value in
// every position of a line, and pieces that start and end anywhere around
// the line breaks.
TEST(HexLines, EveryPathGivesTheTablesBytes)
{
    // A line takes 64 samples, so four values of v share each position, and with v * 31 they lie
    // 64 apart. The 64 rounds fill the gaps between them, so each position meets all 256 values.
    std::vector<unsigned char> samples;
    for (int round = 0; round < 64; ++round)
        for (int v = 0; v < 256; ++v)
            samples.push_back(static_cast<unsigned char>((v * 31 + round) % 256));
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{63},
                               std::size_t{64}, std::size_t{65}, std::size_t{127},
                               std::size_t{128}, std::size_t{129}, std::size_t{191},
                               std::size_t{1000}, samples.size()}) {
        std::vector<unsigned char> part(samples.begin(), samples.begin() + length);
        for (std::size_t piece : {1, 7, 63, 64, 65, 100, 128, 129, 4096, 16384}) {
            // The plain form is encoded with the same piece size, so a difference comes from the
            // form and not from how the samples were cut.
            std::string table = encode(part, piece, CpuForms::plain);
            for (CpuForms path : hex_paths()) {
                SCOPED_TRACE(std::to_string(length) + " samples in pieces of " +
                             std::to_string(piece) + ", " + path_name(path));
                std::string vector = encode(part, piece, path);
                // Equal sizes are required first, since the search for the first difference would
                // otherwise read past the shorter text.
                ASSERT_EQ(vector.size(), table.size());
                ASSERT_EQ(vector, table) << "first difference at "
                                         << std::mismatch(vector.begin(), vector.end(),
                                                          table.begin()).first - vector.begin();
            }
        }
    }
}

// Levels outside 0 to 255 wrap and are not clamped: -254 gives 02, 509 is 0x1FD and gives FD, and
// 0x7ABC gives BC.
TEST(HexLines, LowEightBitsOfTheGreyLevel)
{
    std::int16_t grey[256] = {};
    grey[1] = 254;
    grey[2] = -254;
    grey[3] = 509;
    grey[4] = 0x7ABC;
    grey[5] = 10;
    GreySamples table;
    set_grey_samples(table, grey, CpuForms::plain);
    std::vector<unsigned char> samples;
    for (int v : {1, 2, 3, 4, 5, 0})
        samples.push_back(table.sample[v]);
    EXPECT_EQ(encode(samples, 128, CpuForms::plain), "FE02FDBC0A00\n");
}

// A picture file of the variant, its pixels coded as literal runs of at
// most 128, each pixel's colour spread over the map.
std::string picture_file(PictureVariant variant, int width, int height, int seed)
{
    unsigned char bytes[largest_header_size + colour_map_size];
    std::size_t size = encode_picture_header(variant, width, height, bytes);
    ColourMap map;
    for (int i = 0; i < 256; ++i) {
        // Both forms of each colour are filled in, so one map serves either variant; a level of
        // 128 becomes 128 * 1000 / 255 = 501 thousandths.
        for (int c = 0; c < 3; ++c) {
            int level = (i * (c + 3) + seed) % 256;
            map.entry[i].thousandths[c] = level * 1000 / 255;
            map.entry[i].intensity[c] = static_cast<float>(level) / 255.0f;
        }
    }
    encode_colour_map(variant, map, bytes + size);
    std::string file(reinterpret_cast<char *>(bytes), size + colour_map_size);
    for (int y = 0; y < height; ++y) {
        // Runs start afresh on each row: a width of 200 gives one run of 128 and one of 72, with
        // count bytes 255 and 199.
        for (int x = 0; x < width; x += 128) {
            int n = std::min(128, width - x);
            file += static_cast<char>(127 + n);
            for (int i = 0; i < n; ++i)
                file += static_cast<char>((x + i) * 7 + y * 13 + seed);
        }
    }
    return file;
}

// Carries a run's exit status up the stack to run_kvps when the run ends early.
struct RunEnd {
    int status;
};

// Installed as the end-run hook, this turns the end of a run into an exception, so the test
// process survives and destructors release what the run holds.
[[noreturn]] void throw_status(int status)
{
    throw RunEnd{status};
}

struct Outcome {
    int status = -1;
    std::string document; // without its creation date, which is the clock's
};

// Two runs may fall in different seconds, so the whole date line goes, newline included, before
// documents are compared.
std::string without_date(std::string document)
{
    std::size_t at = document.find("%%CreationDate: ");
    if (at != std::string::npos)
        document.erase(at, document.find('\n', at) + 1 - at);
    return document;
}

// kvps -f path with its standard output in a file: here, or in a child
// that has run nothing else.
Outcome run_kvps(const std::string &path, bool fresh_process)
{
    // Text still buffered for standard output would otherwise land in the document once descriptor
    // 1 points there, or be copied into the child.
    std::fflush(stdout);
    int document = ::memfd_create("kvps-document", 0);
    EXPECT_GE(document, 0);
    // argv needs characters that may be written to, which the const path does not offer.
    std::string name = path;
    char program[] = "kvps", f[] = "-f";
    char *argv[] = {program, f, name.data(), nullptr};
    Outcome outcome;
    if (fresh_process) {
        pid_t child = ::fork();
        // The child leaves through _exit, so it neither runs the test program's exit handlers nor
        // flushes its copy of the stdio buffers.
        if (child == 0) {
            ::dup2(document, 1);
            // The option index is shared by the whole process and stays where the last run left
            // it, so each run sets it back to the first argument.
            option_index = 1;
            ::_exit(kvps_main(3, argv));
        }
        int wait_status = 0;
        EXPECT_EQ(::waitpid(child, &wait_status, 0), child);
        // A child ended by a signal has no exit status and is reported as -1, which matches no
        // expected status.
        outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    } else {
        // Descriptor 1 is kept aside so that the test's own output can go back to it after the
        // run.
        int saved = ::dup(1);
        ::dup2(document, 1);
        option_index = 1;
        end_run_hook = throw_status;
        try {
            outcome.status = kvps_main(3, argv);
        } catch (const RunEnd &end) {
            // A run that ends through the hook and one that returns both leave their status in the
            // same field.
            outcome.status = end.status;
        }
        end_run_hook = nullptr;
        ::dup2(saved, 1);
        ::close(saved);
    }
    // Opening the memory file by its /proc name starts at offset 0, although the writes have moved
    // this descriptor to the end.
    outcome.document = without_date(whole_file("/proc/self/fd/" + std::to_string(document)));
    ::close(document);
    return outcome;
}

// The count includes the entries "." and ".." and the descriptor opened for the listing, so it is
// only good for comparing with another count.
int open_descriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Runs one after another in one process, a refused picture between them,
// each give the document a process of its own gives, and the refused one
// lets go of its file.
TEST(KvpsRuns, EachRunInOneProcessGivesItsOwnDocument)
{
    char top[] = "/tmp/kvps-runs.XXXXXX";
    ASSERT_NE(::mkdtemp(top), nullptr);
    struct Picture {
        const char *name;
        std::string bytes;
        int status;
    };
    std::string refused = picture_file(PictureVariant::integer, 4, 4, 0);
    refused[0] = 99; // a version outside the integer variant's range
    // The cut picture loses its end within the pixels: the header and map take 16 + 256 * 12 =
    // 3088 bytes, so 112 remain, which is five rows of 21 bytes and part of a sixth.
    const Picture pictures[] = {
        {"first.pic", picture_file(PictureVariant::integer, 200, 3, 1), 0},
        {"refused.pic", refused, 1},
        {"second.pic", picture_file(PictureVariant::floating, 5, 70, 2), 0},
        {"cut.pic", picture_file(PictureVariant::integer, 20, 20, 3).substr(0, 3200), 1},
        {"third.pic", picture_file(PictureVariant::integer, 3, 2, 4), 0},
    };
    // All the reference documents are made first, each in a child that starts from the test's
    // state before any kvps run took place in this process.
    std::vector<Outcome> fresh;
    for (const Picture &picture : pictures) {
        std::string path = std::string(top) + "/" + picture.name;
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(picture.bytes.data(), 1, picture.bytes.size(), file);
        // Closing the file flushes it, so that the child finds all of the picture's bytes.
        std::fclose(file);
        fresh.push_back(run_kvps(path, true));
    }
    for (std::size_t i = 0; i < std::size(pictures); ++i) {
        SCOPED_TRACE(pictures[i].name);
        ASSERT_EQ(fresh[i].status, pictures[i].status);
        // Counted on both sides of the run, so a descriptor left open after a refused or cut
        // picture is noticed as well.
        int descriptors = open_descriptors();
        Outcome here = run_kvps(std::string(top) + "/" + pictures[i].name, false);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(here.status, fresh[i].status);
        EXPECT_EQ(here.document, fresh[i].document);
        // Only a run with status 0 promises a whole document, so only there is the closing line
        // looked for.
        if (pictures[i].status == 0) {
            EXPECT_TRUE(here.document.ends_with("%%trailer\n"));
        }
    }
    for (const Picture &picture : pictures)
        std::remove((std::string(top) + "/" + picture.name).c_str());
    ::rmdir(top);
}

} // namespace
