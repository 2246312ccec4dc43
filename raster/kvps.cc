#include "kvps.h"

#include "cpu.h"

#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

static_assert(std::numeric_limits<long double>::digits == 64,
              "grey levels need the 80-bit extended format");

std::int16_t grey_level(std::int32_t red, std::int32_t green, std::int32_t blue)
{
    // Each step rounds to extended precision, in this order; the
    // constants are the double values of 0.3, 0.59, 0.11 and 0.255.
    long double grey = static_cast<long double>(red) * 0.3;
    grey += static_cast<long double>(green) * 0.59;
    grey += static_cast<long double>(blue) * 0.11;
    grey *= 0.255;
    // |grey| stays below 2^30 for any int32 components.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(grey));
}

PageGeometry page_geometry(int width, int height)
{
    PageGeometry g;
    g.turned = width > height;
    int long_side = g.turned ? width : height;
    int short_side = g.turned ? height : width;
    g.ratio = static_cast<float>(static_cast<double>(long_side) / short_side);

    double s;
    if (g.ratio < 1.38) {
        g.points_per_pixel = static_cast<float>(468.0 / short_side);
        s = g.points_per_pixel;
        g.llx = 72;
        g.urx = 540;
        g.lly = static_cast<std::int16_t>((792.0 - long_side * s) / 2.0);
        g.ury = static_cast<std::int16_t>(long_side * s + g.lly);
    } else {
        g.points_per_pixel = static_cast<float>(648.0 / long_side);
        s = g.points_per_pixel;
        g.lly = 72;
        g.ury = 720;
        g.llx = static_cast<std::int16_t>((612.0 - short_side * s) / 2.0);
        g.urx = static_cast<std::int16_t>(short_side * s + g.llx);
    }
    g.translate_x = g.llx;
    g.translate_y = g.turned ? g.ury : g.lly;
    g.scale_x = static_cast<int>((g.turned ? height : width) * s);
    g.scale_y = static_cast<int>((g.turned ? width : height) * s);
    return g;
}

void format_creation_date(const std::tm &when, char *text)
{
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned day = static_cast<unsigned>(when.tm_wday) % 7;
    unsigned month = static_cast<unsigned>(when.tm_mon) % 12;
    std::snprintf(text, 32, "%s %s %02d %02d:%02d:%02d %d", days[day], months[month],
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, when.tm_year + 1900);
}

const char *picture_title(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void set_hex_pairs(HexLines &hex, const std::int16_t grey[256])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 256; ++v) {
        unsigned sample = static_cast<unsigned>(grey[v]) & 0xFF;
        hex.pair[v][0] = digits[sample >> 4];
        hex.pair[v][1] = digits[sample & 0xF];
        hex.high[v] = static_cast<unsigned char>(hex.pair[v][0]);
        hex.low[v] = static_cast<unsigned char>(hex.pair[v][1]);
    }
    hex.path = HexPath::undecided;
    hex.filled = 0;
}

// The plain path: two digits a pixel from the table.
static char *encode_by_table(const HexLines &hex, const unsigned char *pixels, std::size_t n,
                             char *p)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(p, hex.pair[pixels[i]], 2);
        p += 2;
    }
    return p;
}

#if defined(__x86_64__)
#define KV_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool hex_vector_available()
{
    return cpu_has_avx512_vbmi();
}

// A 256-entry byte table as four registers: two two-register permutes
// cover values below and from 128, and bit 7 picks between them.
KV_VECTOR_TARGET static inline __m512i look_up(const __m512i table[4], __m512i values)
{
    __m512i below = _mm512_permutex2var_epi8(table[0], values, table[1]);
    __m512i above = _mm512_permutex2var_epi8(table[2], values, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(values), below, above);
}

// `lines` whole lines of 64 samples; each but the last gets its line end.
KV_VECTOR_TARGET static char *encode_lines_by_vector(const HexLines &hex,
                                                     const unsigned char *pixels,
                                                     std::size_t lines, char *p)
{
    __m512i high[4], low[4];
    for (int i = 0; i < 4; ++i) {
        high[i] = _mm512_load_si512(hex.high + 64 * i);
        low[i] = _mm512_load_si512(hex.low + 64 * i);
    }
    // Digit pairs in order: high digit of sample i, then its low digit.
    alignas(64) unsigned char first[64], second[64];
    for (int i = 0; i < 32; ++i) {
        first[2 * i] = static_cast<unsigned char>(i);
        first[2 * i + 1] = static_cast<unsigned char>(64 + i);
        second[2 * i] = static_cast<unsigned char>(32 + i);
        second[2 * i + 1] = static_cast<unsigned char>(96 + i);
    }
    __m512i first_half = _mm512_load_si512(first);
    __m512i second_half = _mm512_load_si512(second);
    for (std::size_t line = 0; line < lines; ++line) {
        __m512i values = _mm512_loadu_si512(pixels + 64 * line);
        __m512i h = look_up(high, values);
        __m512i l = look_up(low, values);
        _mm512_storeu_si512(p, _mm512_permutex2var_epi8(h, first_half, l));
        _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi8(h, second_half, l));
        p += 128;
        if (line + 1 < lines)
            *p++ = '\n';
    }
    return p;
}
#else
bool hex_vector_available()
{
    return false;
}

static char *encode_lines_by_vector(const HexLines &hex, const unsigned char *pixels,
                                    std::size_t lines, char *p)
{
    for (std::size_t line = 0; line < lines; ++line) {
        p = encode_by_table(hex, pixels + 64 * line, 64, p);
        if (line + 1 < lines)
            *p++ = '\n';
    }
    return p;
}
#endif

std::size_t hex_encode(HexLines &hex, const unsigned char *pixels, std::size_t count, char *out)
{
    char *p = out;
    if (hex.path == HexPath::undecided && count >= hex_vector_worth)
        hex.path = hex_vector_available() ? HexPath::vector : HexPath::table;
    while (count > 0) {
        if (hex.filled == 64) {
            *p++ = '\n';
            hex.filled = 0;
        }
        if (hex.path == HexPath::vector && hex.filled == 0 && count >= 64) {
            std::size_t lines = count / 64;
            p = encode_lines_by_vector(hex, pixels, lines, p);
            pixels += 64 * lines;
            count -= 64 * lines;
            hex.filled = 64;
            continue;
        }
        std::size_t n = 64 - static_cast<std::size_t>(hex.filled);
        if (n > count)
            n = count;
        p = encode_by_table(hex, pixels, n, p);
        pixels += n;
        count -= n;
        hex.filled += static_cast<int>(n);
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t hex_finish(HexLines &hex, char *out)
{
    out[0] = '\n';
    hex.filled = 0;
    return 1;
}
