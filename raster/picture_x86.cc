// The picture reader's SSSE3 form: eight short repeat runs at a time.
#include "picture_x86.h"

#include "words.h"

#include <cstdint>
#include <immintrin.h>

// Each run's value spread over 16 bytes by a shuffle and stored at its
// run's start.
__attribute__((target("ssse3"))) static unsigned char *eight_runs(const unsigned char *p,
                                                                 unsigned char *out)
{
    __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        __m128i fill = _mm_shuffle_epi8(pairs, _mm_set1_epi8(static_cast<char>(2 * k + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), fill);
        out += p[2 * k] + 1;
    }
    return out;
}

__attribute__((target("ssse3"))) unsigned char *
short_repeat_runs_ssse3(const unsigned char *&p, const unsigned char *limit, unsigned char *out,
                        const unsigned char *end)
{
    while (end - out >= 128 && p <= limit) {
        // The counts are the even bytes.
        if (((load_le64(p) | load_le64(p + 8)) & 0x00F000F000F000F0ull) != 0)
            break;
        out = eight_runs(p, out);
        p += 16;
    }
    return out;
}
