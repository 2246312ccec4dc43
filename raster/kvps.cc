#include "kvps.h"

#include "cpu.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void set_grey_samples(GreySamples &samples, const std::int16_t grey[256], HexPath path)
{
    for (int v = 0; v < 256; ++v)
        samples.sample[v] = static_cast<unsigned char>(static_cast<unsigned>(grey[v]) & 0xFF);
    // A byte shuffle gives 0 where the index has bit 7 set, else the entry
    // at its low 4 bits. With index v - 16h for h = 0 .. 7, value v below
    // 128 meets rows 0 .. v / 16, so those rows XOR up to its samples' row
    // when each holds its samples XOR the row before. Value v from 128, with
    // the same indices for h = 1 .. 7, meets rows v / 16 - 7 .. 7: those
    // hold samples' rows 8 + h XOR 7 + h, which add up to row v / 16 XOR
    // row 15, and row 15 itself is row 8, met by index v - 128. Bit 7 of v
    // picks the half's sum.
    auto row = [&](int k, int lo) { return samples.sample[16 * k + lo]; };
    for (int lo = 0; lo < 16; ++lo) {
        for (int h = 0; h < 8; ++h)
            samples.chained[h][lo] =
                static_cast<unsigned char>(row(h, lo) ^ (h == 0 ? 0 : row(h - 1, lo)));
        samples.chained[8][lo] = row(15, lo);
        for (int h = 1; h < 8; ++h)
            samples.chained[8 + h][lo] = static_cast<unsigned char>(row(8 + h, lo) ^ row(7 + h, lo));
    }
    samples.path = path;
}

namespace {

// Each form looks up literal runs (`literal`: `count` values from `from`,
// where 128 bytes may be read, to `to`, where 128 may be written) and
// fills repeat runs (`repeat`: `count` samples of value v).
struct PlainForm {
    const GreySamples &s;
    void literal(const unsigned char *from, unsigned char *to, std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i)
            to[i] = s.sample[from[i]];
    }
    void repeat(unsigned char v, unsigned char *to, std::size_t count) const
    {
        std::memset(to, s.sample[v], count);
    }
};

// While the buffer holds a whole run, with 128 bytes past its count byte
// to read, and `out` has 128 bytes of room left, the run goes to `out`
// through `form`; returns the samples written. Stops before the kept
// first word.
template <class Form>
std::size_t take_runs(PictureInput &in, const Form &form, unsigned char *out, std::size_t room)
{
    if (in.kept_position < in.kept_length || in.position >= in.length)
        return 0;
    const unsigned char *p = in.buffer + in.position;
    const unsigned char *end = in.buffer + in.length;
    const unsigned char *last = in.buffer + (PictureInput::capacity - 129);
    std::size_t filled = 0;
    while (room - filled >= 128 && p < end && p <= last) {
        unsigned count = *p;
        if (count >= 128) {
            std::size_t n = count - 127;
            if (n > static_cast<std::size_t>(end - p - 1))
                break;
            form.literal(p + 1, out + filled, n);
            p += 1 + n;
            filled += n;
        } else {
            if (end - p < 2)
                break;
            form.repeat(p[1], out + filled, count + 1);
            p += 2;
            filled += count + 1;
        }
    }
    in.position = static_cast<std::size_t>(p - in.buffer);
    return filled;
}

#if defined(__x86_64__)
#define KV_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// 16 values a step by the 16 rows of `chained` (see set_grey_samples).
struct Ssse3Form {
    __m128i rows[16];
    unsigned char sample[256];

    __attribute__((target("ssse3"))) explicit Ssse3Form(const GreySamples &s)
    {
        for (int h = 0; h < 16; ++h)
            rows[h] = _mm_load_si128(reinterpret_cast<const __m128i *>(s.chained[h]));
        std::memcpy(sample, s.sample, sizeof sample);
    }
    __attribute__((target("ssse3"))) void literal(const unsigned char *from, unsigned char *to,
                                                  std::size_t count) const
    {
        const __m128i step = _mm_set1_epi8(16);
        const __m128i half = _mm_set1_epi8(static_cast<char>(0x80));
        for (std::size_t i = 0; i < count; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
            __m128i index = v;
            __m128i low = _mm_shuffle_epi8(rows[0], index);
            __m128i high = _mm_shuffle_epi8(rows[8], _mm_sub_epi8(v, half));
#pragma GCC unroll 7
            for (int h = 1; h < 8; ++h) {
                index = _mm_sub_epi8(index, step);
                low = _mm_xor_si128(low, _mm_shuffle_epi8(rows[h], index));
                high = _mm_xor_si128(high, _mm_shuffle_epi8(rows[8 + h], index));
            }
            __m128i from_128 = _mm_cmplt_epi8(v, _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                             _mm_or_si128(_mm_and_si128(from_128, high),
                                          _mm_andnot_si128(from_128, low)));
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

    __attribute__((target("avx2"))) explicit Avx2Form(const GreySamples &s)
    {
        for (int h = 0; h < 16; ++h)
            rows[h] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i *>(s.chained[h])));
        std::memcpy(sample, s.sample, sizeof sample);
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
    __m512i t[4];
    unsigned char sample[256];

    KV_VBMI_TARGET explicit VbmiForm(const GreySamples &s)
    {
        for (int i = 0; i < 4; ++i)
            t[i] = _mm512_loadu_si512(s.sample + 64 * i);
        std::memcpy(sample, s.sample, sizeof sample);
    }
    KV_VBMI_TARGET void literal(const unsigned char *from, unsigned char *to,
                                std::size_t count) const
    {
        for (std::size_t i = 0; i < count; i += 64) {
            __m512i v = _mm512_loadu_si512(from + i);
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
take_runs_ssse3(PictureInput &in, const GreySamples &s, unsigned char *out, std::size_t room)
{
    return take_runs(in, Ssse3Form(s), out, room);
}

__attribute__((target("avx2"), flatten)) std::size_t
take_runs_avx2(PictureInput &in, const GreySamples &s, unsigned char *out, std::size_t room)
{
    return take_runs(in, Avx2Form(s), out, room);
}

KV_VBMI_TARGET __attribute__((flatten)) std::size_t
take_runs_vbmi(PictureInput &in, const GreySamples &s, unsigned char *out, std::size_t room)
{
    return take_runs(in, VbmiForm(s), out, room);
}

__attribute__((target("ssse3"), flatten)) void
look_up_ssse3(const GreySamples &s, const unsigned char *from, unsigned char *to, int count)
{
    Ssse3Form(s).literal(from, to, static_cast<std::size_t>(count));
}

__attribute__((target("avx2"), flatten)) void
look_up_avx2(const GreySamples &s, const unsigned char *from, unsigned char *to, int count)
{
    Avx2Form(s).literal(from, to, static_cast<std::size_t>(count));
}

KV_VBMI_TARGET __attribute__((flatten)) void
look_up_vbmi(const GreySamples &s, const unsigned char *from, unsigned char *to, int count)
{
    VbmiForm(s).literal(from, to, static_cast<std::size_t>(count));
}
#endif

// The values of a literal run (up to 128) to samples; `from` and `to`
// have room for 128.
void look_up(const GreySamples &s, const unsigned char *from, unsigned char *to, int count)
{
#if defined(__x86_64__)
    switch (s.path) {
    case HexPath::ssse3: look_up_ssse3(s, from, to, count); return;
    case HexPath::avx2: look_up_avx2(s, from, to, count); return;
    case HexPath::avx512_vbmi: look_up_vbmi(s, from, to, count); return;
    default: break;
    }
#endif
    PlainForm{s}.literal(from, to, static_cast<std::size_t>(count));
}

} // namespace

std::size_t take_buffered_runs(PictureInput &in, const GreySamples &samples, unsigned char *out,
                               std::size_t room)
{
#if defined(__x86_64__)
    switch (samples.path) {
    case HexPath::ssse3: return take_runs_ssse3(in, samples, out, room);
    case HexPath::avx2: return take_runs_avx2(in, samples, out, room);
    case HexPath::avx512_vbmi: return take_runs_vbmi(in, samples, out, room);
    default: break;
    }
#endif
    return take_runs(in, PlainForm{samples}, out, room);
}

ReadStatus read_run_samples(PictureInput &in, const GreySamples &samples, unsigned char *out,
                            int &count)
{
    RunKind kind = RunKind::literal;
    ReadStatus status = read_run_pixels(in, out, count, kind);
    if (count > 0 && kind == RunKind::repeat)
        std::memset(out, samples.sample[out[0]], static_cast<std::size_t>(count));
    else
        look_up(samples, out, out, count);
    return status;
}

static const char hex_digits[] = "0123456789ABCDEF";

void start_hex_lines(HexLines &hex)
{
    for (int v = 0; v < 256; ++v) {
        hex.pair[v][0] = hex_digits[v >> 4];
        hex.pair[v][1] = hex_digits[v & 0xF];
    }
    hex.path = HexPath::undecided;
    hex.filled = 0;
}

// The plain path: two digits a sample from the table.
static char *encode_by_table(const HexLines &hex, const unsigned char *samples, std::size_t n,
                             char *p)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(p, hex.pair[samples[i]], 2);
        p += 2;
    }
    return p;
}

// `lines` whole lines of 64 samples; each but the last gets its line end.
using LineEncoder = char *(*)(const HexLines &hex, const unsigned char *samples,
                              std::size_t lines, char *p);

static char *encode_lines_by_table(const HexLines &hex, const unsigned char *samples,
                                   std::size_t lines, char *p)
{
    for (std::size_t line = 0; line < lines; ++line) {
        p = encode_by_table(hex, samples + 64 * line, 64, p);
        if (line + 1 < lines)
            *p++ = '\n';
    }
    return p;
}

#if defined(__x86_64__)
// Each sample's two nibbles looked up in the 16 digits by byte shuffles,
// then the high and low digits interleaved.
__attribute__((target("ssse3"))) static char *
encode_lines_ssse3(const HexLines &, const unsigned char *samples, std::size_t lines, char *p)
{
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex_digits));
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
encode_lines_avx2(const HexLines &, const unsigned char *samples, std::size_t lines, char *p)
{
    const __m256i digits = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex_digits)));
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
KV_VBMI_TARGET static char *encode_lines_avx512_vbmi(const HexLines &,
                                                     const unsigned char *samples,
                                                     std::size_t lines, char *p)
{
    // The 16 digits in each 128-bit lane, where the byte shuffle looks.
    alignas(64) char lanes[64];
    for (int i = 0; i < 64; ++i)
        lanes[i] = hex_digits[i % 16];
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

bool hex_path_runs(HexPath path)
{
    switch (path) {
    case HexPath::ssse3: return cpu_has_ssse3();
    case HexPath::avx2: return cpu_has_avx2();
    case HexPath::avx512_vbmi: return cpu_has_avx512_vbmi();
    default: return true;
    }
}

static LineEncoder line_encoder(HexPath path)
{
    switch (path) {
    case HexPath::ssse3: return encode_lines_ssse3;
    case HexPath::avx2: return encode_lines_avx2;
    case HexPath::avx512_vbmi: return encode_lines_avx512_vbmi;
    default: return encode_lines_by_table;
    }
}
#else
bool hex_path_runs(HexPath path)
{
    return path == HexPath::table || path == HexPath::undecided;
}

static LineEncoder line_encoder(HexPath)
{
    return encode_lines_by_table;
}
#endif

HexPath best_hex_path()
{
    switch (cpu_forms()) {
    case CpuForms::ssse3: return HexPath::ssse3;
    case CpuForms::avx2: return HexPath::avx2;
    case CpuForms::avx512_vbmi: return HexPath::avx512_vbmi;
    default: return HexPath::table;
    }
}

std::size_t hex_encode(HexLines &hex, const unsigned char *samples, std::size_t count, char *out)
{
    char *p = out;
    if (hex.path == HexPath::undecided && count >= hex_vector_worth)
        hex.path = best_hex_path();
    bool by_lines = hex.path != HexPath::undecided && hex.path != HexPath::table;
    while (count > 0) {
        if (hex.filled == 64) {
            *p++ = '\n';
            hex.filled = 0;
        }
        if (by_lines && hex.filled == 0 && count >= 64) {
            std::size_t lines = count / 64;
            p = line_encoder(hex.path)(hex, samples, lines, p);
            samples += 64 * lines;
            count -= 64 * lines;
            hex.filled = 64;
            continue;
        }
        std::size_t n = 64 - static_cast<std::size_t>(hex.filled);
        if (n > count)
            n = count;
        p = encode_by_table(hex, samples, n, p);
        samples += n;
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
