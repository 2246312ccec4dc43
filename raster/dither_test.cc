// The dither against a bit-by-bit reference, in every form this CPU runs.
#include "dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct PlaneRow {
    int plane;
    int dots;
    std::vector<unsigned char> bytes; // the whole buffer as it was handed over
};

std::vector<PlaneRow> sent;

void record(int plane, const unsigned char *bytes, int dots)
{
    sent.push_back({plane, dots, std::vector<unsigned char>(bytes, bytes + plane_row_bytes)});
}

void start(int n)
{
    dither = DitherState{};
    sent.clear();
    ASSERT_TRUE(select_dither(n));
}

bool dot(const PlaneRow &row, int x)
{
    return row.bytes[x / 8] >> (7 - x % 8) & 1;
}

// The lit dots of one pixel's cell in one plane, rows joined by '/'.
std::string cell(int n, int plane)
{
    std::string s;
    for (int r = 0; r < n; ++r) {
        const PlaneRow &row = sent[3 * r + plane];
        if (r > 0)
            s += '/';
        for (int j = 0; j < n; ++j)
            s += dot(row, j) ? 'X' : '.';
    }
    return s;
}

// A cell with every dot the same.
std::string uniform(int n, char c)
{
    std::string s;
    for (int r = 0; r < n; ++r)
        s += (r > 0 ? "/" : "") + std::string(n, c);
    return s;
}

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf_value = std::numeric_limits<float>::infinity();

struct CellCase {
    int n;
    float intensity;
    const char *lit;
};

const CellCase cell_cases[] = {
    {3, 0.5f, ".X./.XX/XX."},
    {3, 0.25f, ".X./.X./..."},
    {2, 0.5f, "X./.X"},
    {2, 0.25f, "X./.."},
    {4, 0.5f, "X.X./.X.X/X.X./.X.X"},
    {4, 0.7f, "X.X./XX.X/X.X./XXXX"},
    {2, 0.0f, "../.."},
    {3, 0.0f, ".../.../..."},
    {4, 0.0f, "..../..../..../...."},
    {2, 1.0f, "XX/XX"},
    {3, 1.0f, "XXX/XXX/XXX"},
    {4, 1.0f, "XXXX/XXXX/XXXX/XXXX"},
    {3, -0.5f, ".../.../..."},
    {4, -1e30f, "..../..../..../...."},
    {3, 1.5f, "XXX/XXX/XXX"},
    {2, 1e30f, "XX/XX"},
    {3, inf_value, "XXX/XXX/XXX"},
    {3, -inf_value, ".../.../..."},
    {3, nan_value, ".../.../..."},
    // Just below a step: 0.0555 * 9 + 0.5 = 0.9995 lights nothing.
    {3, 0.0555f, ".../.../..."},
    {3, 0.0556f, ".../.X./..."},
};

TEST(RenderRow, CellsOfOnePixel)
{
    for (const CellCase &c : cell_cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " v=" + std::to_string(c.intensity));
        start(c.n);
        // The other planes get fixed, different values, to catch a mix-up.
        const float row[1][3] = {{c.intensity, 0.0f, 1.0f}};
        render_row(row, 1, record);
        ASSERT_EQ(sent.size(), 3u * c.n);
        EXPECT_EQ(cell(c.n, 0), c.lit);
        EXPECT_EQ(cell(c.n, 1), uniform(c.n, '.'));
        EXPECT_EQ(cell(c.n, 2), uniform(c.n, 'X'));
    }
}

TEST(RenderRow, PlaneRowsInOrder)
{
    for (int n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        start(n);
        float row[7][3] = {};
        render_row(row, 7, record);
        ASSERT_EQ(sent.size(), 3u * n);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].plane, static_cast<int>(i % 3));
            EXPECT_EQ(sent[i].dots, 7 * n);
        }
        EXPECT_EQ(dither.dot_row_counter, static_cast<std::uint64_t>(n));
    }
}

TEST(RenderRow, OnePixelRowGives0x40)
{
    start(3);
    const float row[1][3] = {{0.5f, 0.5f, 0.5f}};
    render_row(row, 1, record);
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0].plane, 0);
    EXPECT_EQ(sent[0].dots, 3);
    EXPECT_EQ(sent[0].bytes[0], 0x40);
}

TEST(SelectDither, OnlyTwoThreeAndFour)
{
    for (int n : {2, 3, 4})
        EXPECT_TRUE(select_dither(n)) << n;
    for (int n : {1, 5, 0, -3, 16})
        EXPECT_FALSE(select_dither(n)) << n;
}

// Dot x of a row, straight from the definition, against the packed bytes:
// cells that straddle bytes, rows that end inside a byte.
TEST(RenderRow, PackingMatchesDotByDot)
{
    const int tables[5][16] = {{}, {}, {0, 3, 2, 1}, {6, 1, 5, 8, 0, 2, 4, 3, 7},
                               {0, 12, 3, 15, 8, 4, 11, 7, 2, 14, 1, 13, 10, 6, 9, 5}};
    for (int n = 2; n <= 4; ++n) {
        for (int columns : {1, 3, 5, 11, 1440 / n}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " columns=" + std::to_string(columns));
            start(n);
            std::vector<float> values(3 * columns);
            for (int k = 0; k < columns; ++k)
                for (int p = 0; p < 3; ++p)
                    values[3 * k + p] = static_cast<float>((k * 7 + p * 5) % 19) / 18.0f;
            render_row(reinterpret_cast<const float (*)[3]>(values.data()), columns, record);
            ASSERT_EQ(sent.size(), 3u * n);
            for (int r = 0; r < n; ++r) {
                for (int p = 0; p < 3; ++p) {
                    const PlaneRow &row = sent[3 * r + p];
                    for (int x = 0; x < columns * n; ++x) {
                        double v = values[3 * (x / n) + p];
                        int level = static_cast<int>(v * (n * n) + 0.5);
                        bool lit = tables[n][r * n + x % n] < level;
                        ASSERT_EQ(dot(row, x), lit) << "r=" << r << " p=" << p << " x=" << x;
                    }
                }
            }
        }
    }
}

// Bits past a row's last dot keep what a wider row left; a buffer nobody
// wrote past is zero there.
TEST(RenderRow, BitsPastTheRowKeepWhatWasThere)
{
    start(3);
    const float dark[1][3] = {{0.0f, 0.0f, 0.0f}};
    render_row(dark, 1, record);
    EXPECT_EQ(sent[0].bytes[0], 0x00);
    EXPECT_EQ(sent[0].bytes[1], 0x00);

    float light[10][3];
    for (auto &pixel : light)
        pixel[0] = pixel[1] = pixel[2] = 1.0f;
    render_row(light, 10, record); // 30 dots: 0xFF 0xFF 0xFF 0xFC
    sent.clear();
    render_row(dark, 1, record);   // 3 dots
    ASSERT_EQ(sent.size(), 9u);
    for (const PlaneRow &row : sent) {
        EXPECT_EQ(row.bytes[0], 0x1F);
        EXPECT_EQ(row.bytes[1], 0xFF);
    }
    EXPECT_EQ(dither.plane_row[3], 0xFC);
    EXPECT_EQ(dither.plane_row[4], 0x00);
}

// The counter runs on from row to row (and block to block); its value
// modulo n picks the threshold row.
TEST(RenderRow, DotRowCounterPicksTheThresholdRow)
{
    start(3);
    const float row[1][3] = {{0.5f, 0.5f, 0.5f}};
    render_row(row, 1, record);
    render_row(row, 1, record);
    EXPECT_EQ(dither.dot_row_counter, 6u);
    ASSERT_EQ(sent.size(), 18u);
    EXPECT_EQ(cell(3, 0), ".X./.XX/XX.");
    sent.erase(sent.begin(), sent.begin() + 9);
    EXPECT_EQ(cell(3, 0), ".X./.XX/XX.");

    sent.clear();
    dither.dot_row_counter = 1;
    render_row(row, 1, record);
    EXPECT_EQ(cell(3, 0), ".XX/XX./.X.");
    EXPECT_EQ(dither.dot_row_counter, 4u);
}

TEST(RenderRow, RowsWiderThanTheLineAreCut)
{
    start(2);
    std::vector<float> values(3 * 1000, 1.0f);
    render_row(reinterpret_cast<const float (*)[3]>(values.data()), 1000, record);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].dots, 1440);
    EXPECT_EQ(sent[0].bytes[179], 0xFF);
    EXPECT_EQ(sent[0].bytes[180], 0x00);
}

// The bit-by-bit renderer that the packed one replaced, kept as the
// reference: one pixel's n bits shifted in at a time, with a buffer and a
// dot row counter of its own.
struct Reference {
    int n = 0;
    std::uint64_t dot_row_counter = 0;
    unsigned char plane_row[plane_row_bytes] = {};
    std::vector<PlaneRow> sent;

    static int level(float v, int n2)
    {
        double x = static_cast<double>(v) * n2 + 0.5;
        if (!(x >= 1.0))
            return 0;
        if (x >= n2)
            return n2;
        return static_cast<int>(x);
    }

    void render(const float (*row)[3], int columns)
    {
        static const int tables[5][16] = {
            {}, {}, {0, 3, 2, 1}, {6, 1, 5, 8, 0, 2, 4, 3, 7},
            {0, 12, 3, 15, 8, 4, 11, 7, 2, 14, 1, 13, 10, 6, 9, 5}};
        if (columns > max_plane_dots / n)
            columns = max_plane_dots / n;
        for (int i = 0; i < n; ++i) {
            int r = static_cast<int>(dot_row_counter % n);
            for (int p = 0; p < 3; ++p) {
                unsigned char *out = plane_row;
                unsigned acc = 0;
                int held = 0;
                for (int k = 0; k < columns; ++k) {
                    int l = level(row[k][p], n * n);
                    unsigned bits = 0;
                    for (int j = 0; j < n; ++j)
                        bits = bits << 1 | (tables[n][r * n + j] < l ? 1u : 0u);
                    acc = acc << n | bits;
                    held += n;
                    if (held >= 8) {
                        held -= 8;
                        *out++ = static_cast<unsigned char>(acc >> held);
                        acc &= (1u << held) - 1;
                    }
                }
                if (held > 0) {
                    unsigned keep = 0xFFu >> held;
                    *out = static_cast<unsigned char>((acc << (8 - held)) | (*out & keep));
                }
                sent.push_back({p, columns * n,
                                std::vector<unsigned char>(plane_row,
                                                           plane_row + plane_row_bytes)});
            }
            ++dot_row_counter;
        }
    }
};

// The plane rows sent against the reference's, the whole buffer each time
// (so the bits past each row's end count too).
void expect_reference_rows(const Reference &ref, const std::string &where)
{
    ASSERT_EQ(sent.size(), ref.sent.size()) << where;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(where + " plane row " + std::to_string(i));
        ASSERT_EQ(sent[i].plane, ref.sent[i].plane);
        ASSERT_EQ(sent[i].dots, ref.sent[i].dots);
        ASSERT_EQ(sent[i].bytes, ref.sent[i].bytes);
    }
}

// The dither's distinct forms that this CPU runs and KV_CPU allows.
std::vector<CpuForms> dither_forms()
{
    std::vector<CpuForms> forms;
    for (CpuForms form : {CpuForms::plain, CpuForms::sse2, CpuForms::avx2})
        if (form <= cpu_forms())
            forms.push_back(form);
    return forms;
}

// Every dither size, with a counter that starts at 0 and one that starts
// inside a cell, by each form: `check(n, form, ref, next)` on a
// fresh start, with a reference in step and a number source; afterwards
// the counters must agree.
template <typename Check>
void for_each_start(std::uint32_t seed, Check check)
{
    for (int n = 2; n <= 4; ++n) {
        for (std::uint64_t first_counter : {std::uint64_t{0}, std::uint64_t{1}}) {
            for (CpuForms form : dither_forms()) {
                start(n);
                dither.form = form;
                dither.dot_row_counter = first_counter;
                Reference ref;
                ref.n = n;
                ref.dot_row_counter = first_counter;
                std::uint32_t state = seed + static_cast<std::uint32_t>(n);
                auto next = [&state] {
                    state = state * 1664525u + 1013904223u;
                    return state >> 8;
                };
                check(n, form, ref, next);
                if (::testing::Test::HasFatalFailure())
                    return;
                EXPECT_EQ(dither.dot_row_counter, ref.dot_row_counter);
            }
        }
    }
}

// The packed renderer against the reference, plane row by plane row and
// the whole buffer each time (so the bits past each row's end count too):
// many rows of every width class, wide rows followed by narrow ones, odd
// widths, rows cut at the line, a counter that starts inside a cell, and
// intensities at, beside and between the steps, out of range and NaN;
// levels by the plain form and by each vector form this CPU has.
TEST(RenderRow, PackedRowsMatchTheBitByBitRenderer)
{
    const float odd_values[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.0555f, 0.0556f, -0.5f,
                                1.5f, 1e30f, -1e30f, inf_value, -inf_value, nan_value};
    for_each_start(12345u, [&](int n, CpuForms form, Reference &ref, auto next) {
        const int widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33, 63, 101,
                              max_plane_dots / n - 1, max_plane_dots / n,
                              max_plane_dots / n + 7, 2048};
        std::vector<float> values(3 * 2048);
        for (int round = 0; round < 40; ++round) {
            for (int width : widths) {
                // Odd rounds take the widths in another order, so that
                // rows of every width follow wider ones whose bits stay
                // past their end.
                int w = round % 2 == 0 ? width : widths[(round + width) % 19];
                for (std::size_t i = 0; i < values.size(); ++i) {
                    std::uint32_t pick = next();
                    if (pick % 5 == 0) {
                        values[i] = odd_values[pick / 5 % 13];
                    } else if (pick % 5 == 1) {
                        // A step, (L - 0.5) / n^2, or a float either side.
                        float step = static_cast<float>((pick / 5 % (n * n) + 0.5) / (n * n));
                        int side = static_cast<int>(pick / 100 % 3);
                        values[i] = side == 0 ? step
                                              : std::nextafter(step, side == 1 ? 0.0f : 2.0f);
                    } else {
                        values[i] = static_cast<float>(pick % 1001) / 1000.0f;
                    }
                }
                const auto *row = reinterpret_cast<const float (*)[3]>(values.data());
                sent.clear();
                ref.sent.clear();
                render_row(row, w, record);
                ref.render(row, w);
                ASSERT_NO_FATAL_FAILURE(expect_reference_rows(
                    ref, "n=" + std::to_string(n) + " form " +
                             std::to_string(static_cast<int>(form)) +
                             " width=" + std::to_string(w) +
                             " round=" + std::to_string(round)));
            }
        }
    });
}

// Rows of colour map indices against the reference given the same rows as
// colours: maps with odd intensities (steps, out of range, NaN), rows of
// single pixels and of runs, of every width around the block sizes, wide rows before narrow ones (the
// bits past a row's end), a counter that starts inside a cell, each levels
// form this CPU has.
TEST(RenderIndexedRow, MatchesTheReferenceOnTheRowsColours)
{
    const float odd_values[] = {0.0f, 1.0f, 0.5f, -0.5f, 1.5f, 1e30f, -inf_value, nan_value};
    for_each_start(777u, [&](int n, CpuForms form, Reference &ref, auto next) {
        float map[256][3];
        for (auto &entry : map) {
            for (float &v : entry) {
                std::uint32_t pick = next();
                if (pick % 4 == 0)
                    v = odd_values[pick / 4 % 8];
                else if (pick % 4 == 1)
                    v = static_cast<float>((pick / 4 % (n * n) + 0.5) / (n * n));
                else
                    v = static_cast<float>(pick % 1001) / 1000.0f;
            }
        }
        set_dither_colours(map);
        const int widths[] = {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 25, 33, 101,
                              max_plane_dots / n - 1, max_plane_dots / n, 2048};
        std::vector<unsigned char> pixels(2048);
        std::vector<float> colours(3 * 2048);
        for (int round = 0; round < 12; ++round) {
            for (int width : widths) {
                int w = round % 2 == 0 ? width : widths[(round * 5 + width) % 17];
                // Every third round in runs of an index, as pictures hold
                // them: blocks whose halves or whole hold one index. In
                // every other such round the runs are of 4, 8 or 12 and a
                // few single pixels differ: whole groups of blocks of
                // uniform halves, and groups with one half broken.
                for (std::size_t k = 0; k < pixels.size();) {
                    std::uint32_t run = round % 3 != 2 ? 1
                                        : round % 2 == 0 ? 1 + next() % 12
                                                         : 4 * (1 + next() % 3);
                    auto value = static_cast<unsigned char>(next());
                    for (; run > 0 && k < pixels.size(); --run, ++k)
                        pixels[k] = value;
                }
                if (round % 6 == 5)
                    for (int i = 0; i < 8; ++i)
                        pixels[next() % std::min(w, max_plane_dots / n)] ^= 1;
                for (std::size_t k = 0; k < pixels.size(); ++k)
                    for (int p = 0; p < 3; ++p)
                        colours[3 * k + p] = map[pixels[k]][p];
                sent.clear();
                ref.sent.clear();
                render_indexed_row(pixels.data(), w, record);
                ref.render(reinterpret_cast<const float (*)[3]>(colours.data()), w);
                ASSERT_NO_FATAL_FAILURE(expect_reference_rows(
                    ref, "n=" + std::to_string(n) + " form " +
                             std::to_string(static_cast<int>(form)) +
                             " width=" + std::to_string(w) +
                             " round=" + std::to_string(round)));
            }
        }
    });
}

// Rows put in place give each plane row the bytes the sink gets, in the
// order it gets them, leave the one buffer and the counter as the sink's
// rendering does, and write no more than 4 bytes past a row: every dither
// size, a counter inside a cell, each form, widths around the
// blocks, wide rows before narrow ones.
TEST(RenderIndexedRow, IntoPlacesAsTheSinkGetsThem)
{
    static DitherState before, by_sink;
    for_each_start(4242u, [&](int n, CpuForms form, Reference &ref, auto next) {
        float map[256][3];
        for (auto &entry : map)
            for (float &v : entry)
                v = static_cast<float>(next() % 1001) / 1000.0f;
        set_dither_colours(map);
        const int widths[] = {1, 7, 8, 9, 31, 64, 65, 101, max_plane_dots / n - 3,
                              max_plane_dots / n, 2048, 5, 250};
        std::vector<unsigned char> pixels(2048);
        for (int round = 0; round < 3; ++round) {
            for (int width : widths) {
                SCOPED_TRACE("n=" + std::to_string(n) + " form " +
                             std::to_string(static_cast<int>(form)) + " width=" +
                             std::to_string(width));
                for (unsigned char &v : pixels)
                    v = static_cast<unsigned char>(next());
                before = dither;
                sent.clear();
                render_indexed_row(pixels.data(), width, record);
                by_sink = dither;
                dither = before;

                int columns = std::min(width, max_plane_dots / n);
                std::size_t count = static_cast<std::size_t>(plane_row_send_bytes(columns * n));
                constexpr std::size_t gap = 5;
                std::vector<unsigned char> out(3 * n * (count + gap) + gap, 0xA5);
                unsigned char *places[3 * max_dither_size];
                for (int k = 0; k < 3 * n; ++k)
                    places[k] = out.data() + gap + k * (count + gap);
                render_indexed_row_into(pixels.data(), width, places);

                ASSERT_EQ(sent.size(), static_cast<std::size_t>(3 * n));
                for (int k = 0; k < 3 * n; ++k) {
                    EXPECT_TRUE(std::equal(places[k], places[k] + count, sent[k].bytes.begin()))
                        << "plane row " << k;
                    EXPECT_EQ(places[k][count + 4], 0xA5) << "past plane row " << k;
                }
                EXPECT_EQ(out[gap - 1], 0xA5);
                EXPECT_EQ(std::vector<unsigned char>(dither.plane_row,
                                                     dither.plane_row + plane_row_bytes),
                          std::vector<unsigned char>(by_sink.plane_row,
                                                     by_sink.plane_row + plane_row_bytes));
                EXPECT_EQ(dither.dot_row_counter, by_sink.dot_row_counter);
                ref.dot_row_counter += static_cast<std::uint64_t>(n);
            }
        }
    });
}

// A block's rows rendered apart, each from the carry the block started
// with (as rows handed to other threads are), give the bytes the rows give
// one after another, and the last row leaves the carry the sequence does:
// every dither size and form, narrow blocks after wide ones so that
// bits past the dots come from earlier blocks, widths that end inside a
// byte and on one.
TEST(RenderIndexedRow, RowsApartFromTheBlocksCarryAsInSequence)
{
    static DitherState start;
    for_each_start(777u, [&](int n, CpuForms form, Reference &ref, auto next) {
        float map[256][3];
        for (auto &entry : map)
            for (float &v : entry)
                v = static_cast<float>(next() % 1001) / 1000.0f;
        set_dither_colours(map);
        constexpr int rows = 5;
        std::vector<unsigned char> pixels(rows * 2048);
        for (int width : {2048, 1, 7, 9, 101, max_plane_dots / n - 3, 64, 3}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " form " +
                         std::to_string(static_cast<int>(form)) + " width=" +
                         std::to_string(width));
            for (unsigned char &v : pixels)
                v = static_cast<unsigned char>(next());
            int columns = std::min(width, max_plane_dots / n);
            std::size_t count = static_cast<std::size_t>(plane_row_send_bytes(columns * n));
            std::size_t row_size = 3 * n * (count + 4);
            auto places_in = [&](std::vector<unsigned char> &out, int r,
                                 unsigned char *(&places)[3 * max_dither_size]) {
                for (int k = 0; k < 3 * n; ++k)
                    places[k] = out.data() + r * row_size + k * (count + 4);
            };
            start = dither;
            std::vector<unsigned char> in_order(rows * row_size + 4), apart(rows * row_size + 4);
            for (int r = 0; r < rows; ++r) {
                unsigned char *places[3 * max_dither_size];
                places_in(in_order, r, places);
                render_indexed_row_into(pixels.data() + r * 2048, width, places);
            }
            // The one buffer is not what the rows apart read: spoilt meanwhile.
            std::vector<unsigned char> in_order_end(dither.plane_row,
                                                    dither.plane_row + plane_row_bytes);
            for (unsigned char &b : dither.plane_row)
                b = static_cast<unsigned char>(~b);
            std::vector<unsigned char> carry(plane_row_bytes);
            for (int r = 0; r < rows; ++r) {
                carry.assign(start.plane_row, start.plane_row + plane_row_bytes);
                unsigned char *places[3 * max_dither_size];
                places_in(apart, r, places);
                render_indexed_row_carrying(pixels.data() + r * 2048, width, places,
                                            static_cast<int>(start.dot_row_counter % n),
                                            carry.data());
            }
            for (int r = 0; r < rows; ++r)
                for (int k = 0; k < 3 * n; ++k) {
                    std::size_t at = r * row_size + k * (count + 4);
                    EXPECT_TRUE(std::equal(apart.begin() + at, apart.begin() + at + count,
                                           in_order.begin() + at))
                        << "row " << r << " plane row " << k;
                }
            EXPECT_EQ(carry, in_order_end);
            std::copy(in_order_end.begin(), in_order_end.end(), dither.plane_row);
            ref.dot_row_counter += static_cast<std::uint64_t>(rows * n);
        }
    });
}

} // namespace
