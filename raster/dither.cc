// Ordered dithering: the threshold tables, the colour map's dot levels and
// placed dots, and rows of colour map indices packed into plane rows.
#include "dither.h"

#include "dither_x86.h"
#include "words.h"

#include <cstring>
#include <utility>

// Each table holds 0 .. n*n - 1 once, so level L lights exactly L dots.
static const int threshold_2[2 * 2] = {
    0, 3,
    2, 1,
};
static const int threshold_3[3 * 3] = {
    6, 1, 5,
    8, 0, 2,
    4, 3, 7,
};
static const int threshold_4[4 * 4] = {
    0, 12, 3, 15,
    8, 4, 11, 7,
    2, 14, 1, 13,
    10, 6, 9, 5,
};

// Pixels whose dots fill whole bytes: 4 for n = 2, 8 for 3, 2 for 4.
static int group_pixels(int n)
{
    return n == 3 ? 8 : 8 / n;
}

bool select_dither(DitherState &dither, int n)
{
    const int *table;
    switch (n) {
    case 2: table = threshold_2; break;
    case 3: table = threshold_3; break;
    case 4: table = threshold_4; break;
    default: return false;
    }
    dither.size = n;
    dither.form = cpu_forms();
    for (int r = 0; r < n; ++r) {
        for (int level = 0; level <= n * n; ++level) {
            unsigned bits = 0;
            for (int j = 0; j < n; ++j)
                bits = bits << 1 | (table[r * n + j] < level ? 1u : 0u);
            dither.cell_row_bits[r][level] = static_cast<unsigned char>(bits);
        }
    }
    return true;
}

// trunc(v * n2 + 0.5), held to 0 .. n2: every level outside lights the same
// dots as its end of the range. Colour maps are hostile input, so NaN
// (no dot) and huge values (every dot) must not reach a conversion: the
// level is the count of whole levels reached, by compares alone, which a
// compiler that works on several values at once cannot turn into a
// conversion of each (one emulator's vector conversion lets a NaN spoil
// its neighbours).
static int dot_level(float v, int n2)
{
    double x = static_cast<double>(v) * n2 + 0.5;
    int level = 0;
    for (int k = 1; k <= n2; ++k)
        level += x >= k;
    return level;
}

// Levels of `count` intensities, in their order: once a colour map, so
// one form serves every CPU.
static void compute_levels(const float *values, int count, int n2, unsigned char *levels)
{
    for (int i = 0; i < count; ++i)
        levels[i] = static_cast<unsigned char>(dot_level(values[i], n2));
}

// Levels are kept as the map holds its intensities: red, green, blue of
// entry 0, then of entry 1, and so on.
constexpr int planes = 3;

// Packs pixels one at a time from `out` on, the bits of the last, partly
// filled byte past the row's end left as they were.
static void pack_pixels(const unsigned char *levels, int columns, int n,
                        const unsigned char *cell_bits, unsigned char *out)
{
    unsigned acc = 0;
    int held = 0;
    for (int k = 0; k < columns; ++k) {
        acc = acc << n | cell_bits[levels[planes * k]];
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
}

// The columns of a row that a plane row holds.
static int columns_in_line(int columns, int n)
{
    if (columns < 0)
        return 0;
    return columns > max_plane_dots / n ? max_plane_dots / n : columns;
}

// Rows of colour map indices are packed by blocks of pixels whose dots
// fill whole bytes of every plane row: 8 pixels (2 bytes a row) for n = 2,
// 8 (3 bytes) for n = 3, 4 (2 bytes) for n = 4. A block's bytes of all 3n
// plane rows are the OR of its pixels' placed entries, one 32-byte entry
// per pixel: one load and OR a pixel, whatever n.
struct BlockShape {
    int pixels;
    int row_bytes; // bytes of one plane row a block fills
};

static BlockShape block_shape(int n)
{
    switch (n) {
    case 2: return {8, 2};
    case 3: return {8, 3};
    default: return {4, 2};
    }
}

void set_dither_colours(DitherState &dither, const float (*map)[3])
{
    int n = dither.size;
    if (n == 0)
        return;
    compute_levels(&map[0][0], planes * 256, n * n, &dither.entry_levels[0][0]);
    BlockShape shape = block_shape(n);
    int group = group_pixels(n);
    int group_bytes = n == 3 ? 3 : 1;
    std::memset(dither.entry_dots, 0, sizeof dither.entry_dots);
    for (int k = 0; k < shape.pixels; ++k) {
        // Pixel k of the block is pixel k % group of group k / group.
        int byte = k / group * group_bytes;
        for (int e = 0; e < 256; ++e) {
            unsigned char placed[sizeof dither.entry_dots[k][e]] = {};
            for (int r = 0; r < n; ++r) {
                for (int p = 0; p < planes; ++p) {
                    int level = dither.entry_levels[e][p];
                    // The cell's bits at the pixel's spot in its group.
                    std::uint32_t bits = std::uint32_t{dither.cell_row_bits[r][level]}
                                         << (n * (group - 1 - k % group));
                    unsigned char *field = placed + shape.row_bytes * (planes * r + p) + byte;
                    for (int b = 0; b < group_bytes; ++b)
                        field[b] = static_cast<unsigned char>(bits >> (8 * (group_bytes - 1 - b)));
                }
            }
            for (int j = 0; j < 4; ++j)
                dither.entry_dots[k][e][j] = load_le64(placed + 8 * j);
        }
    }
    std::memset(dither.half_dots, 0, sizeof dither.half_dots);
    for (int k = 0; k < shape.pixels; ++k)
        for (int e = 0; e < 256; ++e)
            for (int j = 0; j < 4; ++j)
                dither.half_dots[2 * k / shape.pixels][e][j] |= dither.entry_dots[k][e][j];
}

// Whether each half of a block of `pixels` (4 or 8) indices holds one
// index: every byte but a half's first equal to the byte before it.
template <int pixels>
static inline bool halves_uniform(const unsigned char *index)
{
    if constexpr (pixels == 8) {
        std::uint64_t w = load_le64(index);
        return ((w ^ (w << 8)) & 0xFFFFFF00FFFFFF00ull) == 0;
    } else {
        std::uint32_t w = load_le32(index);
        return ((w ^ (w << 8)) & 0xFF00FF00u) == 0;
    }
}

// Where each plane row of a pixel row is built, by field 3r + p: plane p
// of cell row r.
using StagedRows = unsigned char *const *;

// The OR of a block's entries as four words, bytes in little-endian order.
template <int pixels>
static inline void or_entries(const DitherState &dither, const unsigned char *index,
                              std::uint64_t (&q)[4])
{
    const auto &t = dither.entry_dots;
    if (halves_uniform<pixels>(index)) {
        const auto &h = dither.half_dots;
        for (int j = 0; j < 4; ++j)
            q[j] = h[0][index[0]][j] | h[1][index[pixels / 2]][j];
        return;
    }
    std::memcpy(q, t[0][index[0]], sizeof q);
#pragma GCC unroll 8
    for (int k = 1; k < pixels; ++k)
        for (int j = 0; j < 4; ++j)
            q[j] |= t[k][index[k]][j];
}

// The block's bytes of field f (plane row 3r + p) as the low bytes of a
// word; the entries hold their bytes as little-endian words.
template <int row_bytes, int f>
static inline std::uint32_t field_bytes(const std::uint64_t (&q)[4])
{
    constexpr int at = row_bytes * f;
    constexpr int shift = 8 * (at % 8);
    std::uint64_t v = q[at / 8] >> shift;
    if constexpr (at % 8 + row_bytes > 8)
        v |= q[at / 8 + 1] << (64 - shift);
    return static_cast<std::uint32_t>(v);
}

template <int n, int... f>
static inline void store_fields(const std::uint64_t (&q)[4], StagedRows rows, int i,
                                std::integer_sequence<int, f...>)
{
    constexpr int row_bytes = n == 3 ? 3 : 2;
    // n = 3 stores four bytes; the fourth is the next block's.
    constexpr int stored = n == 3 ? 4 : 2;
    (..., [&] {
        store_le32(rows[f] + row_bytes * i, field_bytes<row_bytes, f>(q), stored);
    }());
}

// Blocks `first` .. `blocks` - 1 of a row of indices into every plane row
// of its n cell rows at once.
template <int n>
static void pack_indexed_blocks(const DitherState &dither, const unsigned char *pixels, int first,
                                int blocks, StagedRows rows)
{
    constexpr int block = n == 4 ? 4 : 8;
    pixels += block * first;
    for (int i = first; i < blocks; ++i, pixels += block) {
        std::uint64_t q[4];
        or_entries<block>(dither, pixels, q);
        store_fields<n>(q, rows, i, std::make_integer_sequence<int, planes * n>{});
    }
}

// The plane rows of a row of indices into rows[3r + p] (plane p of cell
// row r): the blocks, then from `full` on the bytes up to `end` as `carry`
// (the last plane row before this one) holds them and the pixels left
// over.
static void pack_indexed_row(const DitherState &dither, const unsigned char *pixels, int columns,
                             StagedRows rows, int end, const unsigned char *carry)
{
    int n = dither.size;
    BlockShape shape = block_shape(n);
    int blocks = columns / shape.pixels;
    int first = 0;
    if constexpr (x86_forms)
        if (dither.form >= CpuForms::avx2)
            first = pack_indexed_blocks_avx2(n, dither.entry_dots, dither.half_dots, pixels, blocks,
                                             rows);
    switch (n) {
    case 2: pack_indexed_blocks<2>(dither, pixels, first, blocks, rows); break;
    case 3: pack_indexed_blocks<3>(dither, pixels, first, blocks, rows); break;
    default: pack_indexed_blocks<4>(dither, pixels, first, blocks, rows); break;
    }

    // Past the whole blocks every plane row starts as the carry holds it,
    // so that the bits past the row's end stay as they were.
    int full = blocks * shape.row_bytes;
    int done = blocks * shape.pixels;
    int left = columns - done;
    unsigned char left_levels[planes * 8];
    for (int k = 0; k < left; ++k)
        std::memcpy(left_levels + planes * k, dither.entry_levels[pixels[done + k]], planes);
    for (int r = 0; r < n; ++r) {
        for (int p = 0; p < planes; ++p) {
            unsigned char *row = rows[planes * r + p];
            // Mostly a byte or two: no library call for those.
            if (end - full <= 8)
                for (int b = full; b < end; ++b)
                    row[b] = carry[b];
            else
                std::memcpy(row + full, carry + full,
                            static_cast<std::size_t>(end - full));
            if (left > 0)
                pack_pixels(left_levels + p, left, n, dither.cell_row_bits[r], row + full);
        }
    }
}

void render_indexed_row_carrying(const DitherState &dither, const unsigned char *pixels,
                                 int columns, unsigned char *const *places, int first_cell_row,
                                 unsigned char *carry)
{
    int n = dither.size;
    if (n == 0)
        return;
    columns = columns_in_line(columns, n);
    // Dot row i of the n is cell row (first_cell_row + i) % n.
    unsigned char *rows[planes * max_dither_size] = {};
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < planes; ++p)
            rows[planes * ((first_cell_row + i) % n) + p] = places[planes * i + p];
    int bytes = plane_row_send_bytes(columns * n);
    pack_indexed_row(dither, pixels, columns, rows, bytes, carry);
    std::memcpy(carry, places[planes * n - 1], static_cast<std::size_t>(bytes));
}
