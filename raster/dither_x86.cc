// The dither's x86-64 form: rows of colour map indices packed eight blocks
// at a time in AVX2.
#include "dither_x86.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace {

constexpr int planes = 3;
using StagedRows = unsigned char *const *;
// A pixel's placed dots by block position and entry, and a half-block's.
using Entries = const std::uint64_t (*)[256][4];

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
__attribute__((target("avx2"), always_inline)) inline void interleave_twice(const __m256i (&v)[8],
                                                                            __m256i (&b)[8])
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
    auto m =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_srli_epi64(x, 8))));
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
group_entries_avx2(const unsigned char *index, Entries t, Entries h, __m256i (&y)[8])
{
    using Entry = const __m256i *;
    if (group_halves_uniform_avx2<pixels>(index)) {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j, index += pixels)
            y[j] = _mm256_or_si256(
                _mm256_load_si256(reinterpret_cast<Entry>(h[0][index[0]])),
                _mm256_load_si256(reinterpret_cast<Entry>(h[1][index[pixels / 2]])));
        return;
    }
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
__attribute__((target("avx2"))) int pack_blocks(const unsigned char *pixels, int blocks, Entries t,
                                                Entries h, StagedRows rows)
{
    static_assert(n == 2 || n == 4);
    constexpr int block = n == 4 ? 4 : 8;
    constexpr int fields = planes * n;
    int i = 0;
    for (; i + 8 <= blocks; i += 8, pixels += 8 * block) {
        __m256i y[8];
        group_entries_avx2<block>(pixels, t, h, y);
        // b: words of four blocks side by side, two fields a register;
        // c[f]: field f (low half) and f + 8 (high half) of all eight.
        __m256i b[8], c[8];
        interleave_twice<16>(y, b);
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m)
            interleave<64>(b[m], b[m + 4], c[2 * m], c[2 * m + 1]);
#pragma GCC unroll 12
        for (int f = 0; f < fields; ++f) {
            __m128i v =
                f < 8 ? _mm256_castsi256_si128(c[f]) : _mm256_extracti128_si256(c[f % 8], 1);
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
__attribute__((target("avx2"))) int pack_blocks_3(const unsigned char *pixels, int blocks,
                                                  Entries t, Entries h, StagedRows rows)
{
    // Lane 0 gets bytes 0 .. 15 (fields 0 .. 3), lane 1 bytes 12 .. 27
    // (fields 4 .. 7, then 8 in the last slot); the shuffle gives each
    // field of a lane a slot, the fourth byte 0.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // The reverse: a lane's four slots back to 12 bytes.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= blocks; i += 8, pixels += 64) {
        __m256i z[8];
        group_entries_avx2<8>(pixels, t, h, z);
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
            __m256i low =
                _mm256_shuffle_epi8(_mm256_permute2x128_si256(b[f], b[f + 4], 0x20), gather);
            __m256i high =
                _mm256_shuffle_epi8(_mm256_permute2x128_si256(b[f], b[f + 4], 0x31), gather);
            unsigned char *r = rows[f] + 3 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm256_castsi256_si128(low));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + 12), _mm256_extracti128_si256(low, 1));
            r = rows[f + 4] + 3 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm256_castsi256_si128(high));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + 12),
                             _mm256_extracti128_si256(high, 1));
        }
    }
    return i;
}

} // namespace

int pack_indexed_blocks_avx2(int n, const std::uint64_t (*entry_dots)[256][4],
                             const std::uint64_t (*half_dots)[256][4], const unsigned char *pixels,
                             int blocks, unsigned char *const *rows)
{
    return n == 2   ? pack_blocks<2>(pixels, blocks, entry_dots, half_dots, rows)
           : n == 3 ? pack_blocks_3(pixels, blocks, entry_dots, half_dots, rows)
                    : pack_blocks<4>(pixels, blocks, entry_dots, half_dots, rows);
}
