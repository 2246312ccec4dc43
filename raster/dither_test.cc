// The dither against a bit-by-bit reference, in every form this CPU runs.
#include "dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The threshold tables by n.
const int thresholds[5][16] = {{}, {}, {0, 3, 2, 1}, {6, 1, 5, 8, 0, 2, 4, 3, 7},
                               {0, 12, 3, 15, 8, 4, 11, 7, 2, 14, 1, 13, 10, 6, 9, 5}};

// The state every case renders with, as a run holds its own.
DitherState dither;

// Rows of indices through render_indexed_row_carrying one after another,
// as a program renders a block of them: the carry passed on, each row's
// first cell row n on from the row before's. Each plane row gets a place
// between guard bytes, of which the renderer may write over the 4 past a
// row and no more.
struct Packed {
    int n;
    std::uint64_t dot_rows;
    Bytes carry = Bytes(plane_row_bytes);
    std::vector<Bytes> sent; // each plane row's bytes to send, in order

    explicit Packed(int size, std::uint64_t first_cell_row = 0)
        : n(size), dot_rows(first_cell_row)
    {
    }

    void render(const unsigned char *pixels, int width)
    {
        int columns = std::min(width, max_plane_dots / n);
        auto count = static_cast<std::size_t>(plane_row_send_bytes(columns * n));
        constexpr std::size_t gap = 5;
        Bytes out(gap + 3 * n * (count + gap), 0xA5);
        unsigned char *places[3 * max_dither_size];
        for (int k = 0; k < 3 * n; ++k)
            places[k] = out.data() + gap + k * (count + gap);
        render_indexed_row_carrying(dither, pixels, width, places,
                                    static_cast<int>(dot_rows % n), carry.data());
        EXPECT_EQ(out[gap - 1], 0xA5) << "before the first plane row";
        for (int k = 0; k < 3 * n; ++k) {
            EXPECT_EQ(places[k][count + 4], 0xA5) << "past plane row " << k;
            sent.emplace_back(places[k], places[k] + count);
        }
        dot_rows += static_cast<std::uint64_t>(n);
    }
};

// A fresh dither of size n.
void start(int n)
{
    dither = DitherState{};
    ASSERT_TRUE(select_dither(dither, n));
}

bool dot(const Bytes &row, int x)
{
    return row[x / 8] >> (7 - x % 8) & 1;
}

// The lit dots of one pixel's cell in one plane, rows joined by '/'.
std::string cell(const Packed &packed, int plane)
{
    std::string s;
    for (int r = 0; r < packed.n; ++r) {
        if (r > 0)
            s += '/';
        for (int j = 0; j < packed.n; ++j)
            s += dot(packed.sent[3 * r + plane], j) ? 'X' : '.';
    }
    return s;
}

// A cell with every dot the same.
std::string uniform(int n, char c)
{
    std::string s;
    for (int r = 0; r < n; ++r) {
        if (r > 0)
            s += '/';
        s.append(static_cast<std::size_t>(n), c);
    }
    return s;
}

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf_value = std::numeric_limits<float>::infinity();

// A colour map with every entry (r, g, b), for a test to change.
struct Map {
    float entries[256][3];
    explicit Map(float r, float g, float b)
    {
        for (auto &e : entries) {
            e[0] = r;
            e[1] = g;
            e[2] = b;
        }
    }
};

struct CellCase {
    int n;
    float intensity;
    const char *lit;
    int first_cell_row = 0;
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
    // The first cell row picks the threshold row of the first dot row.
    {3, 0.5f, ".XX/XX./.X.", 1},
    {3, 0.5f, "XX./.X./.XX", 2},
    {2, 0.25f, "../X.", 1},
    {4, 0.7f, "XX.X/X.X./XXXX/X.X.", 1},
    {4, 0.7f, "XXXX/X.X./XX.X/X.X.", 3},
};

// One pixel's cell in each plane, dot row by dot row: places[3i + p] holds
// plane p of dot row i. The planes of the pixel's entry differ, and every
// other entry has the opposite dots, so that a mix-up of planes or of
// entries shows.
TEST(IndexedRow, CellsOfOnePixel)
{
    for (const CellCase &c : cell_cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " v=" + std::to_string(c.intensity) +
                     " first cell row " + std::to_string(c.first_cell_row));
        start(c.n);
        Map map(1.0f, 1.0f, 0.0f);
        map.entries[200][0] = c.intensity;
        map.entries[200][1] = 0.0f;
        map.entries[200][2] = 1.0f;
        set_dither_colours(dither, map.entries);
        Packed packed{c.n, static_cast<std::uint64_t>(c.first_cell_row)};
        const unsigned char pixel = 200;
        packed.render(&pixel, 1);
        ASSERT_EQ(packed.sent.size(), 3u * c.n);
        EXPECT_EQ(cell(packed, 0), c.lit);
        EXPECT_EQ(cell(packed, 1), uniform(c.n, '.'));
        EXPECT_EQ(cell(packed, 2), uniform(c.n, 'X'));
    }
}

TEST(IndexedRow, OnePixelRowGives0x40)
{
    start(3);
    Map map(0.5f, 0.5f, 0.5f);
    set_dither_colours(dither, map.entries);
    Packed packed{3};
    const unsigned char pixel = 0;
    packed.render(&pixel, 1);
    ASSERT_EQ(packed.sent.size(), 9u);
    EXPECT_EQ(packed.sent[0], Bytes{0x40});
}

TEST(SelectDither, OnlyTwoThreeAndFour)
{
    for (int n : {2, 3, 4})
        EXPECT_TRUE(select_dither(dither, n)) << n;
    for (int n : {1, 5, 0, -3, 16})
        EXPECT_FALSE(select_dither(dither, n)) << n;
}

// Dot x of a row, straight from the definition, against the packed bytes:
// cells that straddle bytes, rows that end inside a byte, whole blocks
// and the pixels left over.
TEST(IndexedRow, PackingMatchesDotByDot)
{
    for (int n = 2; n <= 4; ++n) {
        for (int columns : {1, 3, 5, 11, 37, 1440 / n}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " columns=" + std::to_string(columns));
            start(n);
            Map map(0.0f, 0.0f, 0.0f);
            for (int e = 0; e < 256; ++e)
                for (int p = 0; p < 3; ++p)
                    map.entries[e][p] = static_cast<float>((e * 7 + p * 5) % 19) / 18.0f;
            set_dither_colours(dither, map.entries);
            Bytes pixels(static_cast<std::size_t>(columns));
            for (int k = 0; k < columns; ++k)
                pixels[k] = static_cast<unsigned char>(k * 13 % 256);
            Packed packed{n};
            packed.render(pixels.data(), columns);
            ASSERT_EQ(packed.sent.size(), 3u * n);
            for (int r = 0; r < n; ++r) {
                for (int p = 0; p < 3; ++p) {
                    const Bytes &row = packed.sent[3 * r + p];
                    for (int x = 0; x < columns * n; ++x) {
                        double v = map.entries[pixels[x / n]][p];
                        int level = static_cast<int>(v * (n * n) + 0.5);
                        bool lit = thresholds[n][r * n + x % n] < level;
                        ASSERT_EQ(dot(row, x), lit) << "r=" << r << " p=" << p << " x=" << x;
                    }
                }
            }
        }
    }
}

// Bits past a row's last dot keep what the carry holds there: a narrow
// row after a wider one sends the wider one's dots past its own end, and
// leaves them in the carry.
TEST(IndexedRow, BitsPastTheRowKeepTheCarry)
{
    start(3);
    Map map(0.0f, 0.0f, 0.0f); // entry 0 dark
    map.entries[1][0] = map.entries[1][1] = map.entries[1][2] = 1.0f;
    set_dither_colours(dither, map.entries);
    Packed packed{3};
    const unsigned char dark = 0;
    const unsigned char light[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    packed.render(light, 10); // 30 dots: 0xFF 0xFF 0xFF 0xFC
    packed.sent.clear();
    packed.render(&dark, 1); // 3 dots
    ASSERT_EQ(packed.sent.size(), 9u);
    for (const Bytes &row : packed.sent)
        EXPECT_EQ(row, Bytes{0x1F});
    EXPECT_EQ(Bytes(packed.carry.begin(), packed.carry.begin() + 5),
              (Bytes{0x1F, 0xFF, 0xFF, 0xFC, 0x00}));
}

TEST(IndexedRow, RowsWiderThanTheLineAreCut)
{
    start(2);
    Map map(1.0f, 1.0f, 1.0f);
    set_dither_colours(dither, map.entries);
    Packed packed{2};
    Bytes pixels(1000, 0);
    packed.render(pixels.data(), 1000);
    ASSERT_EQ(packed.sent.size(), 6u);
    for (const Bytes &row : packed.sent) {
        EXPECT_EQ(row[179], 0xFF);
        EXPECT_EQ(row[180], 0x00);
    }
}

// The bit-by-bit renderer of rows of colours that the packed one replaced,
// kept as the reference: one pixel's n bits shifted in at a time into one
// buffer for every plane row, with a dot row counter of its own.
struct Reference {
    int n;
    std::uint64_t dot_row_counter;
    unsigned char plane_row[plane_row_bytes] = {};
    std::vector<Bytes> sent; // the whole buffer as each plane row left it

    Reference(int size, std::uint64_t first_cell_row) : n(size), dot_row_counter(first_cell_row) {}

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
                        bits = bits << 1 | (thresholds[n][r * n + j] < l ? 1u : 0u);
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
                sent.emplace_back(plane_row, plane_row + plane_row_bytes);
            }
            ++dot_row_counter;
        }
    }
};

// The dither's distinct forms that this CPU runs and KV_CPU allows.
std::vector<CpuForms> dither_forms()
{
    std::vector<CpuForms> forms;
    for (CpuForms form : {CpuForms::plain, CpuForms::avx2})
        if (form <= cpu_forms())
            forms.push_back(form);
    return forms;
}

// Every dither size, with rows that start at cell row 0 and at cell row 1,
// by each form: `check(n, form, packed, next)` on a fresh start, with the
// rows' renderer and a number source.
template <typename Check>
void for_each_start(std::uint32_t seed, Check check)
{
    for (int n = 2; n <= 4; ++n) {
        for (std::uint64_t first_cell_row : {std::uint64_t{0}, std::uint64_t{1}}) {
            for (CpuForms form : dither_forms()) {
                SCOPED_TRACE("n=" + std::to_string(n) + " form " +
                             std::to_string(static_cast<int>(form)) + " first cell row " +
                             std::to_string(first_cell_row));
                start(n);
                dither.form = form;
                Packed packed{n, first_cell_row};
                std::uint32_t state = seed + static_cast<std::uint32_t>(n);
                auto next = [&state] {
                    state = state * 1664525u + 1013904223u;
                    return state >> 8;
                };
                check(n, packed, next);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

// Rows of colour map indices against the reference given the same rows as
// colours, plane row by plane row, and the carry after each row against
// the reference's buffer (so the bits past each row's end count too):
// maps with intensities at, beside and between the steps, out of range and
// NaN; rows of single pixels and of runs, of every width around the block
// sizes and past the line, wide rows before narrow ones; rows that start
// inside a cell; each form this CPU has.
TEST(IndexedRow, MatchesTheReferenceOnTheRowsColours)
{
    const float odd_values[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.0555f, 0.0556f, -0.5f,
                                1.5f, 1e30f, -1e30f, inf_value, -inf_value, nan_value};
    for_each_start(777u, [&](int n, Packed &packed, auto next) {
        Reference ref{n, packed.dot_rows};
        const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 25, 31, 33, 63, 64,
                              65, 101, max_plane_dots / n - 1, max_plane_dots / n,
                              max_plane_dots / n + 7, 2048};
        constexpr int width_count = sizeof widths / sizeof widths[0];
        Map map(0.0f, 0.0f, 0.0f);
        std::vector<unsigned char> pixels(2048);
        std::vector<float> colours(3 * 2048);
        for (int round = 0; round < 24; ++round) {
            // A new map every other round.
            if (round % 2 == 0) {
                for (auto &entry : map.entries) {
                    for (float &v : entry) {
                        std::uint32_t pick = next();
                        if (pick % 4 == 0) {
                            v = odd_values[pick / 4 % 13];
                        } else if (pick % 4 == 1) {
                            // A step, (L - 0.5) / n^2, or a float either side.
                            float step = static_cast<float>((pick / 4 % (n * n) + 0.5) / (n * n));
                            int side = static_cast<int>(pick / 100 % 3);
                            v = side == 0 ? step : std::nextafter(step, side == 1 ? 0.0f : 2.0f);
                        } else {
                            v = static_cast<float>(pick % 1001) / 1000.0f;
                        }
                    }
                }
                set_dither_colours(dither, map.entries);
            }
            for (int width : widths) {
                // Odd rounds take the widths in another order, so that
                // rows of every width follow wider ones whose bits stay
                // past their end.
                int w = round % 2 == 0 ? width : widths[(round * 5 + width) % width_count];
                // Every third round in runs of an index, as pictures hold
                // them: blocks whose halves or whole hold one index. In
                // every other such round the runs are of 4, 8 or 12 and a
                // few single pixels differ: whole groups of blocks of
                // uniform halves, and groups with one half broken.
                for (std::size_t k = 0; k < pixels.size();) {
                    std::uint32_t run = round % 3 != 2   ? 1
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
                        colours[3 * k + p] = map.entries[pixels[k]][p];
                SCOPED_TRACE("width=" + std::to_string(w) + " round=" + std::to_string(round));
                packed.sent.clear();
                ref.sent.clear();
                packed.render(pixels.data(), w);
                ref.render(reinterpret_cast<const float (*)[3]>(colours.data()), w);
                ASSERT_EQ(packed.sent.size(), ref.sent.size());
                for (std::size_t i = 0; i < packed.sent.size(); ++i)
                    ASSERT_TRUE(std::equal(packed.sent[i].begin(), packed.sent[i].end(),
                                           ref.sent[i].begin()))
                        << "plane row " << i;
                ASSERT_EQ(packed.carry, Bytes(ref.plane_row, ref.plane_row + plane_row_bytes));
            }
        }
    });
}

// A block's rows rendered apart, each from the carry the block started
// with (as rows handed to other threads are), give the bytes the rows give
// one after another, and the last row leaves the carry the sequence does.
// Every dither size and form, narrow blocks after wide ones so that bits
// past the dots come from earlier blocks, widths that end inside a byte and
// on one.
TEST(IndexedRow, RowsApartFromTheBlocksCarryAsInSequence)
{
    for_each_start(4242u, [&](int n, Packed &in_order, auto next) {
        Map map(0.0f, 0.0f, 0.0f);
        for (auto &entry : map.entries)
            for (float &v : entry)
                v = static_cast<float>(next() % 1001) / 1000.0f;
        set_dither_colours(dither, map.entries);
        constexpr int rows = 5;
        std::vector<unsigned char> pixels(rows * 2048);
        for (int width : {2048, 1, 7, 9, 101, max_plane_dots / n - 3, 64, 3}) {
            SCOPED_TRACE("width=" + std::to_string(width));
            for (unsigned char &v : pixels)
                v = static_cast<unsigned char>(next());
            in_order.sent.clear();
            const Packed block_start = in_order;
            for (int r = 0; r < rows; ++r)
                in_order.render(pixels.data() + r * 2048, width);
            for (int r = 0; r < rows; ++r) {
                Packed apart = block_start;
                apart.render(pixels.data() + r * 2048, width);
                for (int k = 0; k < 3 * n; ++k)
                    EXPECT_EQ(apart.sent[k], in_order.sent[3 * n * r + k])
                        << "row " << r << " plane row " << k;
                if (r == rows - 1) {
                    EXPECT_EQ(apart.carry, in_order.carry);
                }
            }
        }
    });
}

} // namespace
