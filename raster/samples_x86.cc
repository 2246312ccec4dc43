// kvps' grey samples in SSSE3, AVX2 and AVX-512 VBMI: literal runs looked
// up by byte shuffles or permutes, repeat runs filled a register at a time.
#include "samples_x86.h"

#include <cstring>
#include <immintrin.h>

namespace {

// Turns pixel values into grey samples through three structs of one shape: a constructor that
// loads the tables, a look-up for literal runs and a fill for repeat runs. The two functions at
// the end switch on the CPU form to an entry point built for that instruction set, which makes the
// matching struct and either hands it to take_whole_runs or calls its literal once. The loops step
// by whole registers, so they read and write past count up to the next multiple of 16, 32 or 64;
// for runs of at most 128 values that stays within 128 bytes.
#define KV_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// 16 values a step by the 16 rows of `chained` (see set_grey_samples).
struct Ssse3Form {
    // Rows 0 to 7 add up to the samples of values below 128, rows 8 to 15 to those from 128.
    __m128i rows[16];
    unsigned char sample[256];

    __attribute__((target("ssse3"))) explicit Ssse3Form(SampleTables s)
    {
        // This load faults unless each row of chained lies on a 16-byte boundary.
        for (int h = 0; h < 16; ++h)
            rows[h] = _mm_load_si128(reinterpret_cast<const __m128i *>(s.chained[h]));
        // The shuffles need only the rows; repeat looks up a single value here.
        std::memcpy(sample, s.sample, 256);
    }
    __attribute__((target("ssse3"))) void literal(const unsigned char *from, unsigned char *to,
                                                  std::size_t count) const
    {
        const __m128i step = _mm_set1_epi8(16);
        const __m128i half = _mm_set1_epi8(static_cast<char>(0x80));
        // Each step loads its bytes before storing at the same offset, so from and to may be the
        // same array, as read_run_samples has them. A count of 5 still writes 16 bytes.
        for (std::size_t i = 0; i < count; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
            __m128i index = v;
            __m128i low = _mm_shuffle_epi8(rows[0], index);
            // Taking 128 off clears bit 7 of the upper values, so each of them meets row 8, which
            // holds the samples' row 15.
            __m128i high = _mm_shuffle_epi8(rows[8], _mm_sub_epi8(v, half));
#pragma GCC unroll 7
            for (int h = 1; h < 8; ++h) {
                // Taking 16 off keeps the low 4 bits, so each row is read at the same column.
                // Value 0x35 meets rows 0 to 3 at column 5, then wraps to 0xF5 and adds 0: sample
                // 0x35 is left. Value 0xA3 starts high with row 15, and h = 3 (index 0x73) to 7
                // add row 15 XOR row 10, which leaves row 10, column 3.
                index = _mm_sub_epi8(index, step);
                low = _mm_xor_si128(low, _mm_shuffle_epi8(rows[h], index));
                high = _mm_xor_si128(high, _mm_shuffle_epi8(rows[8 + h], index));
            }
            // As signed bytes the values from 128 are negative, so the mask is 0xFF for them and 0
            // below. SSSE3 has no byte blend, hence the and, andnot and or.
            __m128i from_128 = _mm_cmplt_epi8(v, _mm_setzero_si128());
            _mm_storeu_si128(
                reinterpret_cast<__m128i *>(to + i),
                _mm_or_si128(_mm_and_si128(from_128, high), _mm_andnot_si128(from_128, low)));
        }
    }
    __attribute__((target("ssse3"))) void repeat(unsigned char v, unsigned char *to,
                                                 std::size_t count) const
    {
        const __m128i fill = _mm_set1_epi8(static_cast<char>(sample[v]));
        for (std::size_t i = 0; i < count; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), fill);
    }
};

// The same 32 values a step.
struct Avx2Form {
    __m256i rows[16];
    unsigned char sample[256];

    __attribute__((target("avx2"))) explicit Avx2Form(SampleTables s)
    {
        // The AVX2 shuffle looks up within each 128-bit half, so both halves need a copy of the
        // row.
        for (int h = 0; h < 16; ++h)
            rows[h] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i *>(s.chained[h])));
        std::memcpy(sample, s.sample, 256);
    }
    __attribute__((target("avx2"))) void literal(const unsigned char *from, unsigned char *to,
                                                 std::size_t count) const
    {
        const __m256i step = _mm256_set1_epi8(16);
        const __m256i half = _mm256_set1_epi8(static_cast<char>(0x80));
        for (std::size_t i = 0; i < count; i += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i));
            __m256i index = v;
            __m256i low = _mm256_shuffle_epi8(rows[0], index);
            __m256i high = _mm256_shuffle_epi8(rows[8], _mm256_sub_epi8(v, half));
#pragma GCC unroll 7
            for (int h = 1; h < 8; ++h) {
                index = _mm256_sub_epi8(index, step);
                low = _mm256_xor_si256(low, _mm256_shuffle_epi8(rows[h], index));
                high = _mm256_xor_si256(high, _mm256_shuffle_epi8(rows[8 + h], index));
            }
            // The blend looks only at bit 7 of each mask byte, so v serves as its own mask.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i),
                                _mm256_blendv_epi8(low, high, v));
        }
    }
    __attribute__((target("avx2"))) void repeat(unsigned char v, unsigned char *to,
                                                std::size_t count) const
    {
        const __m256i fill = _mm256_set1_epi8(static_cast<char>(sample[v]));
        for (std::size_t i = 0; i < count; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i), fill);
    }
};

// 64 values a step: the table as four registers, two two-register
// permutes for the values below and from 128, bit 7 choosing between them.
struct VbmiForm {
    // t[i] holds the samples of values 64 * i to 64 * i + 63.
    __m512i t[4];
    unsigned char sample[256];

    KV_VBMI_TARGET explicit VbmiForm(SampleTables s)
    {
        // Nothing aligns sample to 64 bytes, so the load is the unaligned one.
        for (int i = 0; i < 4; ++i)
            t[i] = _mm512_loadu_si512(s.sample + 64 * i);
        std::memcpy(sample, s.sample, 256);
    }
    KV_VBMI_TARGET void literal(const unsigned char *from, unsigned char *to,
                                std::size_t count) const
    {
        for (std::size_t i = 0; i < count; i += 64) {
            __m512i v = _mm512_loadu_si512(from + i);
            // The permute reads the low 7 bits of v: bit 6 picks the register, the rest the entry.
            // Value 200 has 72 there, so above gets entry 8 of t[3], sample 200, and below gets
            // sample 72, which the blend drops.
            __m512i below = _mm512_permutex2var_epi8(t[0], v, t[1]);
            __m512i above = _mm512_permutex2var_epi8(t[2], v, t[3]);
            _mm512_storeu_si512(to + i,
                                _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), below, above));
        }
    }
    KV_VBMI_TARGET void repeat(unsigned char v, unsigned char *to, std::size_t count) const
    {
        const __m512i fill = _mm512_set1_epi8(static_cast<char>(sample[v]));
        for (std::size_t i = 0; i < count; i += 64)
            _mm512_storeu_si512(to + i, fill);
    }
};

// Each entry point builds its form's registers once and has the generic
// loop inlined, so that they stay in registers across the runs.
__attribute__((target("ssse3"), flatten)) std::size_t
take_runs_ssse3(PictureInput &in, SampleTables s, unsigned char *out, std::size_t room)
{
    return take_whole_runs(in, Ssse3Form(s), out, room);
}

__attribute__((target("avx2"), flatten)) std::size_t
take_runs_avx2(PictureInput &in, SampleTables s, unsigned char *out, std::size_t room)
{
    return take_whole_runs(in, Avx2Form(s), out, room);
}

KV_VBMI_TARGET __attribute__((flatten)) std::size_t
take_runs_vbmi(PictureInput &in, SampleTables s, unsigned char *out, std::size_t room)
{
    return take_whole_runs(in, VbmiForm(s), out, room);
}

// Loads the tables for one run only, where take_runs_ssse3 loads them once per call for the runs
// it takes.
__attribute__((target("ssse3"), flatten)) void
look_up_ssse3(SampleTables s, const unsigned char *from, unsigned char *to, int count)
{
    Ssse3Form(s).literal(from, to, static_cast<std::size_t>(count));
}

__attribute__((target("avx2"), flatten)) void
look_up_avx2(SampleTables s, const unsigned char *from, unsigned char *to, int count)
{
    Avx2Form(s).literal(from, to, static_cast<std::size_t>(count));
}

KV_VBMI_TARGET __attribute__((flatten)) void look_up_vbmi(SampleTables s, const unsigned char *from,
                                                          unsigned char *to, int count)
{
    VbmiForm(s).literal(from, to, static_cast<std::size_t>(count));
}

} // namespace

std::size_t take_buffered_runs_x86(PictureInput &in, CpuForms form, SampleTables tables,
                                   unsigned char *out, std::size_t room)
{
    // The default would take the plain form too, so callers check for SSSE3 or wider first.
    switch (form) {
    case CpuForms::avx512_vbmi: return take_runs_vbmi(in, tables, out, room);
    case CpuForms::avx2: return take_runs_avx2(in, tables, out, room);
    default: return take_runs_ssse3(in, tables, out, room);
    }
}

void look_up_x86(CpuForms form, SampleTables tables, const unsigned char *from, unsigned char *to,
                 int count)
{
    switch (form) {
    case CpuForms::avx512_vbmi: look_up_vbmi(tables, from, to, count); return;
    case CpuForms::avx2: look_up_avx2(tables, from, to, count); return;
    default: look_up_ssse3(tables, from, to, count); return;
    }
}
