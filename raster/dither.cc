#include "dither.h"

#include "cpu.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

DitherState dither;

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

bool select_dither(int n)
{
    const int *table;
    switch (n) {
    case 2: table = threshold_2; break;
    case 3: table = threshold_3; break;
    case 4: table = threshold_4; break;
    default: return false;
    }
    dither.size = n;
    dither.levels_path = best_levels_path();
    for (int r = 0; r < n; ++r) {
        for (int level = 0; level <= n * n; ++level) {
            unsigned bits = 0;
            for (int j = 0; j < n; ++j)
                bits = bits << 1 | (table[r * n + j] < level ? 1u : 0u);
            dither.cell_row_bits[r][level] = static_cast<unsigned char>(bits);
        }
    }
    int group = group_pixels(n);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < group; ++k)
            for (int level = 0; level <= n * n; ++level)
                dither.placed_bits[r][k][level] = static_cast<std::uint32_t>(
                    dither.cell_row_bits[r][level]) << (n * (group - 1 - k));
    for (int k = 0; k < group; ++k) {
        for (int level = 0; level <= n * n; ++level) {
            std::uint32_t rows = 0;
            if (n != 3)
                for (int r = 0; r < n; ++r)
                    rows |= dither.placed_bits[r][k][level] << (8 * r);
            dither.placed_rows[k][level] = rows;
        }
    }
    return true;
}

// trunc(v * n2 + 0.5), held to 0 .. n2: every level outside lights the same
// dots as its end of the range. Colour maps are hostile input, so NaN
// (no dot) and huge values (every dot) must not reach the conversion.
static int dot_level(float v, int n2)
{
    double x = static_cast<double>(v) * n2 + 0.5;
    if (!(x >= 1.0))
        return 0;
    if (x >= n2)
        return n2;
    return static_cast<int>(x);
}

#if defined(__x86_64__)
// The same levels four at a time in SSE2, which every x86-64 has: the same
// double arithmetic, the same truncation, NaN failing the same test.
static int compute_levels_sse2(const float *values, int count, int n2, unsigned char *levels)
{
    const __m128d scale = _mm_set1_pd(n2);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d top = _mm_set1_pd(n2);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 v = _mm_loadu_ps(values + i);
        __m128d a = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), scale), half);
        __m128d b = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), scale), half);
        a = _mm_min_pd(_mm_and_pd(a, _mm_cmpge_pd(a, one)), top);
        b = _mm_min_pd(_mm_and_pd(b, _mm_cmpge_pd(b, one)), top);
        __m128i whole = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
        whole = _mm_packs_epi32(whole, whole);
        whole = _mm_packus_epi16(whole, whole);
        int four = _mm_cvtsi128_si32(whole);
        std::memcpy(levels + i, &four, 4);
    }
    return i;
}

// The same eight at a time in AVX2, for CPUs that have it. No FMA: the
// product is rounded before the half is added, as everywhere else.
__attribute__((target("avx2"))) static int compute_levels_avx2(const float *values, int count,
                                                               int n2, unsigned char *levels)
{
    const __m256d scale = _mm256_set1_pd(n2);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d top = _mm256_set1_pd(n2);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 v = _mm256_loadu_ps(values + i);
        __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
        a = _mm256_add_pd(_mm256_mul_pd(a, scale), half);
        b = _mm256_add_pd(_mm256_mul_pd(b, scale), half);
        a = _mm256_min_pd(_mm256_and_pd(a, _mm256_cmp_pd(a, one, _CMP_GE_OQ)), top);
        b = _mm256_min_pd(_mm256_and_pd(b, _mm256_cmp_pd(b, one, _CMP_GE_OQ)), top);
        __m128i whole = _mm_packs_epi32(_mm256_cvttpd_epi32(a), _mm256_cvttpd_epi32(b));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(levels + i), _mm_packus_epi16(whole, whole));
    }
    return i;
}

LevelsPath best_levels_path()
{
    switch (cpu_forms()) {
    case CpuForms::plain: return LevelsPath::plain;
    case CpuForms::sse2:
    case CpuForms::ssse3: return LevelsPath::sse2;
    default: return LevelsPath::avx2;
    }
}
#else
LevelsPath best_levels_path()
{
    return LevelsPath::plain;
}
#endif

// Levels of `count` intensities, in their order.
static void compute_levels(const float *values, int count, int n2, unsigned char *levels)
{
    int i = 0;
#if defined(__x86_64__)
    if (dither.levels_path == LevelsPath::avx2)
        i = compute_levels_avx2(values, count, n2, levels);
    else if (dither.levels_path == LevelsPath::sse2)
        i = compute_levels_sse2(values, count, n2, levels);
#endif
    for (; i < count; ++i)
        levels[i] = static_cast<unsigned char>(dot_level(values[i], n2));
}

// Levels are kept as the row holds its intensities: red, green, blue of
// pixel 0, then of pixel 1, and so on.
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

using PlacedBits = const std::uint32_t (*)[max_dither_size * max_dither_size + 1];

// n = 3: whole groups of eight pixels, three bytes at a time; returns the
// bytes.
static int pack_groups(const unsigned char *levels, int groups, PlacedBits t, unsigned char *out)
{
    const unsigned char *l = levels;
    for (int i = 0; i < groups; ++i, l += 8 * planes, out += 3) {
        std::uint32_t bits = t[0][l[0]] | t[1][l[planes]] | t[2][l[2 * planes]] |
                             t[3][l[3 * planes]] | t[4][l[4 * planes]] |
                             t[5][l[5 * planes]] | t[6][l[6 * planes]] | t[7][l[7 * planes]];
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
    }
    return 3 * groups;
}

// n = 3: one plane of one dot row into the plane row buffer, whole bytes
// by groups, then the pixels left over one at a time.
static void pack_plane_row(const unsigned char *levels, int columns, int cell_row)
{
    int groups = columns / 8;
    int bytes = pack_groups(levels, groups, dither.placed_bits[cell_row], dither.plane_row);
    pack_pixels(levels + planes * groups * 8, columns - groups * 8, 3,
                dither.cell_row_bits[cell_row], dither.plane_row + bytes);
}

// For n = 2 and 4: the whole bytes of one plane in all n dot rows at once,
// into cell_rows[r] for cell row r.
static void pack_cell_rows(const unsigned char *levels, int groups, int n,
                           unsigned char (*cell_rows)[planes][plane_row_bytes], int plane)
{
    const std::uint32_t (*t)[max_dither_size * max_dither_size + 1] = dither.placed_rows;
    const unsigned char *l = levels;
    if (n == 2) {
        for (int i = 0; i < groups; ++i, l += 4 * planes) {
            std::uint32_t bits = t[0][l[0]] | t[1][l[planes]] | t[2][l[2 * planes]] |
                                 t[3][l[3 * planes]];
            cell_rows[0][plane][i] = static_cast<unsigned char>(bits);
            cell_rows[1][plane][i] = static_cast<unsigned char>(bits >> 8);
        }
        return;
    }
    for (int i = 0; i < groups; ++i, l += 2 * planes) {
        std::uint32_t bits = t[0][l[0]] | t[1][l[planes]];
        cell_rows[0][plane][i] = static_cast<unsigned char>(bits);
        cell_rows[1][plane][i] = static_cast<unsigned char>(bits >> 8);
        cell_rows[2][plane][i] = static_cast<unsigned char>(bits >> 16);
        cell_rows[3][plane][i] = static_cast<unsigned char>(bits >> 24);
    }
}

// n = 2 and 4: every dot row's whole bytes first, then each plane row
// copied into the one buffer and its left-over pixels packed there, so the
// bits past the row's end stay as they were.
static void render_cell_rows(const unsigned char *levels, int columns, int n, PlaneSink sink)
{
    static unsigned char cell_rows[max_dither_size][planes][plane_row_bytes];
    int group = group_pixels(n);
    int groups = columns / group;
    for (int p = 0; p < planes; ++p)
        pack_cell_rows(levels + p, groups, n, cell_rows, p);
    const unsigned char *rest = levels + planes * groups * group;
    int dots = columns * n;
    for (int i = 0; i < n; ++i) {
        int cell_row = static_cast<int>(dither.dot_row_counter % n);
        for (int p = 0; p < planes; ++p) {
            std::memcpy(dither.plane_row, cell_rows[cell_row][p], static_cast<std::size_t>(groups));
            pack_pixels(rest + p, columns - groups * group, n, dither.cell_row_bits[cell_row],
                        dither.plane_row + groups);
            sink(p, dither.plane_row, dots);
        }
        ++dither.dot_row_counter;
    }
}

// The columns of a row that a plane row holds.
static int columns_in_line(int columns, int n)
{
    if (columns < 0)
        return 0;
    return columns > max_plane_dots / n ? max_plane_dots / n : columns;
}

void render_row(const float (*row)[3], int columns, PlaneSink sink)
{
    int n = dither.size;
    if (n == 0)
        return;
    columns = columns_in_line(columns, n);

    // A pixel's level is the same in each of its n dot rows.
    static unsigned char levels[planes * (max_plane_dots / 2)];
    compute_levels(&row[0][0], planes * columns, n * n, levels);

    if (n != 3) {
        render_cell_rows(levels, columns, n, sink);
        return;
    }
    int dots = columns * n;
    for (int i = 0; i < n; ++i) {
        int cell_row = static_cast<int>(dither.dot_row_counter % n);
        for (int p = 0; p < planes; ++p) {
            pack_plane_row(levels + p, columns, cell_row);
            sink(p, dither.plane_row, dots);
        }
        ++dither.dot_row_counter;
    }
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

void set_dither_colours(const float (*map)[3])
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
                    std::uint32_t bits = dither.placed_bits[r][k % group][level];
                    unsigned char *field = placed + shape.row_bytes * (planes * r + p) + byte;
                    for (int b = 0; b < group_bytes; ++b)
                        field[b] = static_cast<unsigned char>(bits >> (8 * (group_bytes - 1 - b)));
                }
            }
            std::memcpy(dither.entry_dots[k][e], placed, sizeof placed);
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
    static_assert(std::endian::native == std::endian::little);
    if constexpr (pixels == 8) {
        std::uint64_t w;
        std::memcpy(&w, index, 8);
        return ((w ^ (w << 8)) & 0xFFFFFF00FFFFFF00ull) == 0;
    } else {
        std::uint32_t w;
        std::memcpy(&w, index, 4);
        return ((w ^ (w << 8)) & 0xFF00FF00u) == 0;
    }
}

// A plane row being built, with room for the four-byte stores of n = 3
// past its last whole block.
constexpr int staged_row_bytes = plane_row_bytes + 7;
// Where each plane row of a pixel row is built, by field 3r + p: plane p
// of cell row r.
using StagedRows = unsigned char *const *;

// The OR of a block's entries as four words, bytes in memory order.
template <int pixels>
static inline void or_entries(const unsigned char *index, std::uint64_t (&q)[4])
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
// word; the bytes are taken from the words in little-endian order.
template <int row_bytes, int f>
static inline std::uint32_t field_bytes(const std::uint64_t (&q)[4])
{
    static_assert(std::endian::native == std::endian::little);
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
        std::uint32_t v = field_bytes<row_bytes, f>(q);
        std::memcpy(rows[f] + row_bytes * i, &v, stored);
    }());
}

// Blocks `first` .. `blocks` - 1 of a row of indices into every plane row
// of its n cell rows at once.
template <int n>
static void pack_indexed_blocks(const unsigned char *pixels, int first, int blocks,
                                StagedRows rows)
{
    constexpr int block = n == 4 ? 4 : 8;
    pixels += block * first;
    for (int i = first; i < blocks; ++i, pixels += block) {
        std::uint64_t q[4];
        or_entries<block>(pixels, q);
        store_fields<n>(q, rows, i, std::make_integer_sequence<int, planes * n>{});
    }
}

#if defined(__x86_64__)
// The low and high interleaves of x and y in slots of `bits`.
template <int bits>
__attribute__((target("avx2"), always_inline)) inline void interleave(__m256i x, __m256i y,
                                                                      __m256i &low, __m256i &high)
{
    if constexpr (bits == 16) {
        low = _mm256_unpacklo_epi16(x, y);
        high = _mm256_unpackhi_epi16(x, y);
    } else if constexpr (bits == 32) {
        low = _mm256_unpacklo_epi32(x, y);
        high = _mm256_unpackhi_epi32(x, y);
    } else {
        low = _mm256_unpacklo_epi64(x, y);
        high = _mm256_unpackhi_epi64(x, y);
    }
}

// The first two rounds of transposing eight registers of slots of `bits`
// (in each lane): neighbours interleaved, then pairs of them, so that b
// holds four registers' slots side by side.
template <int bits>
__attribute__((target("avx2"), always_inline)) inline void
interleave_twice(const __m256i (&v)[8], __m256i (&b)[8])
{
    __m256i a[8];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m)
        interleave<bits>(v[2 * m], v[2 * m + 1], a[2 * m], a[2 * m + 1]);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        interleave<2 * bits>(a[4 * h], a[4 * h + 2], b[4 * h], b[4 * h + 1]);
        interleave<2 * bits>(a[4 * h + 1], a[4 * h + 3], b[4 * h + 2], b[4 * h + 3]);
    }
}

// Whether each half of each of eight blocks of `pixels` (4 or 8) indices
// holds one index, in one vector test: every byte but a half's first equal
// to the byte before it, bytes compared within their 8-byte word.
template <int pixels>
__attribute__((target("avx2"), always_inline)) inline bool
group_halves_uniform_avx2(const unsigned char *index)
{
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index));
    auto m = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_srli_epi64(x, 8))));
    if constexpr (pixels == 8) {
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index + 32));
        m &= static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(y, _mm256_srli_epi64(y, 8))));
        return (m & 0x77777777u) == 0x77777777u;
    }
    return (m & 0x55555555u) == 0x55555555u;
}

// The OR of each of eight blocks' entries, block j's in y[j]: two
// half-block entries a block where the group's halves each hold one index.
template <int pixels>
__attribute__((target("avx2"), always_inline)) inline void
group_entries_avx2(const unsigned char *index, __m256i (&y)[8])
{
    using Entry = const __m256i *;
    if (group_halves_uniform_avx2<pixels>(index)) {
        const auto &h = dither.half_dots;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j, index += pixels)
            y[j] = _mm256_or_si256(_mm256_load_si256(reinterpret_cast<Entry>(h[0][index[0]])),
                                   _mm256_load_si256(reinterpret_cast<Entry>(h[1][index[pixels / 2]])));
        return;
    }
    const auto &t = dither.entry_dots;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j, index += pixels) {
        __m256i q = _mm256_load_si256(reinterpret_cast<Entry>(t[0][index[0]]));
#pragma GCC unroll 8
        for (int k = 1; k < pixels; ++k)
            q = _mm256_or_si256(q, _mm256_load_si256(reinterpret_cast<Entry>(t[k][index[k]])));
        y[j] = q;
    }
}

// n = 2 and 4, where a block fills 2 bytes of each plane row, eight blocks
// at a time in AVX2: each block's entries ORed in one register, then the
// 16-bit fields of the eight registers transposed, so that each plane row
// takes the eight blocks' bytes in one store. Returns the blocks done.
template <int n>
__attribute__((target("avx2"))) static int pack_indexed_blocks_avx2(const unsigned char *pixels,
                                                                    int blocks, StagedRows rows)
{
    static_assert(n == 2 || n == 4);
    constexpr int block = n == 4 ? 4 : 8;
    constexpr int fields = planes * n;
    int i = 0;
    for (; i + 8 <= blocks; i += 8, pixels += 8 * block) {
        __m256i y[8];
        group_entries_avx2<block>(pixels, y);
        // b: words of four blocks side by side, two fields a register;
        // c[f]: field f (low half) and f + 8 (high half) of all eight.
        __m256i b[8], c[8];
        interleave_twice<16>(y, b);
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m)
            interleave<64>(b[m], b[m + 4], c[2 * m], c[2 * m + 1]);
#pragma GCC unroll 12
        for (int f = 0; f < fields; ++f) {
            __m128i v = f < 8 ? _mm256_castsi256_si128(c[f]) : _mm256_extracti128_si256(c[f % 8], 1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[f] + 2 * i), v);
        }
    }
    return i;
}

// n = 3, where a block fills 3 bytes of each plane row, eight blocks at a
// time: each block's entries ORed in one register, fields 0 .. 7 spread to
// a 32-bit slot each and transposed, so that each of those plane rows
// takes the eight blocks' 24 bytes in two stores; field 8 one block at a
// time. The stores run up to 4 bytes past the blocks, where the next ones
// or the row's end land later. Blocks left over go by the plain path.
// Returns the blocks done.
__attribute__((target("avx2"))) static int pack_indexed_blocks_avx2_3(const unsigned char *pixels,
                                                                     int blocks, StagedRows rows)
{
    // Lane 0 gets bytes 0 .. 15 (fields 0 .. 3), lane 1 bytes 12 .. 27
    // (fields 4 .. 7, then 8 in the last slot); the shuffle gives each
    // field of a lane a slot, the fourth byte 0.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // The reverse: a lane's four slots back to 12 bytes.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= blocks; i += 8, pixels += 64) {
        __m256i z[8];
        group_entries_avx2<8>(pixels, z);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            __m256i v = _mm256_permutevar8x32_epi32(z[j], halves);
            std::uint32_t last = static_cast<std::uint32_t>(_mm256_extract_epi32(v, 7));
            std::memcpy(rows[8] + 3 * (i + j), &last, 4);
            z[j] = _mm256_shuffle_epi8(v, spread);
        }
        // b: slots of four blocks side by side, one field a lane; then the
        // lanes of blocks 0 .. 3 and 4 .. 7 joined.
        __m256i b[8];
        interleave_twice<32>(z, b);
#pragma GCC unroll 4
        for (int f = 0; f < 4; ++f) {
            __m256i low = _mm256_shuffle_epi8(_mm256_permute2x128_si256(b[f], b[f + 4], 0x20), gather);
            __m256i high = _mm256_shuffle_epi8(_mm256_permute2x128_si256(b[f], b[f + 4], 0x31), gather);
            unsigned char *r = rows[f] + 3 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm256_castsi256_si128(low));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + 12), _mm256_extracti128_si256(low, 1));
            r = rows[f + 4] + 3 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm256_castsi256_si128(high));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + 12), _mm256_extracti128_si256(high, 1));
        }
    }
    return i;
}
#endif

// The plane rows of a row of indices into rows[3r + p] (plane p of cell
// row r): the blocks, then from `full` on the bytes up to `end` as `carry`
// (the last plane row before this one) holds them and the pixels left
// over. Returns `full`.
static int pack_indexed_row(const unsigned char *pixels, int columns, StagedRows rows, int end,
                            const unsigned char *carry)
{
    int n = dither.size;
    BlockShape shape = block_shape(n);
    int blocks = columns / shape.pixels;
    int first = 0;
#if defined(__x86_64__)
    if (dither.levels_path == LevelsPath::avx2)
        first = n == 2   ? pack_indexed_blocks_avx2<2>(pixels, blocks, rows)
                : n == 3 ? pack_indexed_blocks_avx2_3(pixels, blocks, rows)
                         : pack_indexed_blocks_avx2<4>(pixels, blocks, rows);
#endif
    switch (n) {
    case 2: pack_indexed_blocks<2>(pixels, first, blocks, rows); break;
    case 3: pack_indexed_blocks<3>(pixels, first, blocks, rows); break;
    default: pack_indexed_blocks<4>(pixels, first, blocks, rows); break;
    }

    // Past the whole blocks every plane row starts as the one buffer holds
    // it, so that the bits past the row's end are the same as render_row's.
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
    return full;
}

void render_indexed_row(const unsigned char *pixels, int columns, PlaneSink sink)
{
    int n = dither.size;
    if (n == 0)
        return;
    columns = columns_in_line(columns, n);

    static unsigned char staged[planes * max_dither_size][staged_row_bytes];
    unsigned char *rows[planes * max_dither_size];
    for (int f = 0; f < planes * max_dither_size; ++f)
        rows[f] = staged[f];
    pack_indexed_row(pixels, columns, rows, plane_row_bytes, dither.plane_row);

    int dots = columns * n;
    const unsigned char *last = dither.plane_row;
    for (int i = 0; i < n; ++i) {
        int cell_row = static_cast<int>(dither.dot_row_counter % n);
        for (int p = 0; p < planes; ++p) {
            unsigned char *row = rows[planes * cell_row + p];
            sink(p, row, dots);
            last = row;
        }
        ++dither.dot_row_counter;
    }
    std::memcpy(dither.plane_row, last, plane_row_bytes);
}

void render_indexed_row_carrying(const unsigned char *pixels, int columns,
                                 unsigned char *const *places, int first_cell_row,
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
    pack_indexed_row(pixels, columns, rows, bytes, carry);
    std::memcpy(carry, places[planes * n - 1], static_cast<std::size_t>(bytes));
}

void render_indexed_row_into(const unsigned char *pixels, int columns,
                             unsigned char *const *places)
{
    int n = dither.size;
    if (n == 0)
        return;
    render_indexed_row_carrying(pixels, columns, places, static_cast<int>(dither.dot_row_counter % n),
                                dither.plane_row);
    dither.dot_row_counter += static_cast<std::uint64_t>(n);
}
