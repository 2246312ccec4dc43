// kvps' hex lines in SSSE3, AVX2 and AVX-512 VBMI: each sample's nibbles
// looked up in the 16 digits by byte shuffles and the pairs put in order.
#include "hexlines_x86.h"

#include <immintrin.h>

// Each sample's two nibbles looked up in the 16 digits by byte shuffles,
// then the high and low digits interleaved.
__attribute__((target("ssse3"))) static char *encode_lines_ssse3(const char *digits_text,
                                                                 const unsigned char *samples,
                                                                 std::size_t lines, char *p)
{
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(digits_text));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (std::size_t line = 0; line < lines; ++line, samples += 64) {
        for (int i = 0; i < 64; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
            __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
            __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi8(high, low));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), _mm_unpackhi_epi8(high, low));
            p += 32;
        }
        if (line + 1 < lines)
            *p++ = '\n';
    }
    return p;
}

// The same 32 samples at a time. The unpacks work within 128-bit lanes,
// so the lanes are put back in order before the store.
__attribute__((target("avx2"))) static char *
encode_lines_avx2(const char *digits_text, const unsigned char *samples, std::size_t lines, char *p)
{
    const __m256i digits = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(digits_text)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    for (std::size_t line = 0; line < lines; ++line, samples += 64) {
        for (int i = 0; i < 64; i += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + i));
            __m256i high =
                _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
            __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
            __m256i first = _mm256_unpacklo_epi8(high, low);
            __m256i second = _mm256_unpackhi_epi8(high, low);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p),
                                _mm256_permute2x128_si256(first, second, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32),
                                _mm256_permute2x128_si256(first, second, 0x31));
            p += 64;
        }
        if (line + 1 < lines)
            *p++ = '\n';
    }
    return p;
}

// A whole line at a time: the digits by byte shuffles, the pairs put in
// order by one two-register byte permute for each half of the line.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) static char *
encode_lines_avx512_vbmi(const char *digits_text, const unsigned char *samples, std::size_t lines,
                         char *p)
{
    // The 16 digits in each 128-bit lane, where the byte shuffle looks.
    alignas(64) char lanes[64];
    for (int i = 0; i < 64; ++i)
        lanes[i] = digits_text[i % 16];
    const __m512i digits = _mm512_load_si512(lanes);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    // Digit pairs in order: high digit of sample i, then its low digit.
    alignas(64) unsigned char first[64], second[64];
    for (int i = 0; i < 32; ++i) {
        first[2 * i] = static_cast<unsigned char>(i);
        first[2 * i + 1] = static_cast<unsigned char>(64 + i);
        second[2 * i] = static_cast<unsigned char>(32 + i);
        second[2 * i + 1] = static_cast<unsigned char>(96 + i);
    }
    const __m512i first_half = _mm512_load_si512(first);
    const __m512i second_half = _mm512_load_si512(second);
    for (std::size_t line = 0; line < lines; ++line, samples += 64) {
        __m512i v = _mm512_loadu_si512(samples);
        __m512i high =
            _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
        __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(v, nibble));
        _mm512_storeu_si512(p, _mm512_permutex2var_epi8(high, first_half, low));
        _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi8(high, second_half, low));
        p += 128;
        if (line + 1 < lines)
            *p++ = '\n';
    }
    return p;
}

char *encode_lines_x86(CpuForms form, const char *digits, const unsigned char *samples,
                       std::size_t lines, char *p)
{
    switch (form) {
    case CpuForms::avx512_vbmi: return encode_lines_avx512_vbmi(digits, samples, lines, p);
    case CpuForms::avx2: return encode_lines_avx2(digits, samples, lines, p);
    default: return encode_lines_ssse3(digits, samples, lines, p);
    }
}
