// The picture reader: the header, the colour map and the runs of the
// pixel data, by runs and by rows.
#include "picture.h"

#include "input.h"
#include "picture_x86.h"
#include "words.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>

// Decodes a picture from a descriptor through the one buffer in PictureInput. Opening comes first,
// then read_picture_header, which puts the first word back into `kept`; those two bytes are handed
// out before the buffer's. The pixels can then be taken as single runs, as decoded rows, or as
// undecoded runs cut at row ends for decode_row_runs. A row begins with a new run, and what a run
// holds past the row's end is dropped. The `error` and `ended` marks stay set until the input is
// opened again.
void open_picture_input(PictureInput &in, int fd)
{
    in.fd = fd;
    in.error = false;
    in.ended = false;
    in.kept_length = 0;
    in.kept_position = 0;
    in.position = 0;
    in.length = 0;
    in.form = cpu_forms();
}

// Call this only when the buffer is used up, since new bytes overwrite it from the start. After an
// end or an error it fails at once without reading again.
static bool refill(PictureInput &in)
{
    if (in.error || in.ended)
        return false;
    ssize_t n = read_some(in.fd, in.buffer, PictureInput::capacity);
    if (n > 0) {
        in.position = 0;
        in.length = static_cast<std::size_t>(n);
        return true;
    }
    if (n == 0)
        in.ended = true;
    else
        in.error = true;
    return false;
}

// Returns fewer bytes than asked for only at the end of the data or after a read error; the caller
// tells the two apart by `in.error`.
std::size_t read_picture_bytes(PictureInput &in, unsigned char *dst, std::size_t size)
{
    std::size_t got = 0;
    while (got < size && in.kept_position < in.kept_length)
        dst[got++] = in.kept[in.kept_position++];
    while (got < size) {
        if (in.position == in.length && !refill(in))
            break;
        std::size_t n = in.length - in.position;
        if (n > size - got)
            n = size - got;
        std::memcpy(dst + got, in.buffer + in.position, n);
        in.position += n;
        got += n;
    }
    return got;
}

// Bytes past the kept word come straight from the buffer.
static inline int next_byte(PictureInput &in)
{
    // Returns -1 when no byte is left, which no byte value can be, so callers test for a negative
    // result.
    if (in.kept_position < in.kept_length)
        return in.kept[in.kept_position++];
    if (in.position == in.length && !refill(in))
        return -1;
    return in.buffer[in.position++];
}

static std::int16_t le16(const unsigned char *p)
{
    // The low byte comes first: 0x00, 0x04 reads as 1024, while 0xFF, 0xFF becomes -1 through the
    // signed cast.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

static std::uint32_t le32(const unsigned char *p)
{
    // Each byte is widened before its shift, because a byte of 128 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

static ReadStatus short_status(const PictureInput &in, std::size_t got)
{
    // An error comes first whatever arrived. Otherwise nothing at all is an end between fields,
    // and a part of one is a cut.
    if (in.error)
        return ReadStatus::read_error;
    return got == 0 ? ReadStatus::end_of_data : ReadStatus::cut_short;
}

// A field that did not arrive whole stays zero.
static void take_entry(PictureVariant variant, const unsigned char *p, std::size_t got,
                       ColourMapEntry &e)
{
    // A component counts only when its four bytes are all there: with 7 bytes, the first is taken
    // and the other two are not.
    for (std::size_t c = 0; c < 3 && 4 * (c + 1) <= got; ++c) {
        std::uint32_t bits = le32(p + 4 * c);
        if (variant == PictureVariant::integer) {
            e.thousandths[c] = static_cast<std::int32_t>(bits);
        } else {
            float f;
            // The bits are copied, not converted, so the float is exactly the one stored in the
            // file.
            std::memcpy(&f, &bits, sizeof f);
            e.intensity[c] = f;
        }
    }
}

static void take_header(const unsigned char *p, std::size_t got, PictureHeader &header)
{
    // Width and height are two bytes each and adjacent, from byte 4 in the integer variant and
    // from byte 6 in the floating one. With 7 bytes of an integer header the width is known and
    // the height is not.
    std::size_t width_at = header.variant == PictureVariant::integer ? 4 : 6;
    header.version = le16(p);
    if (got >= width_at + 2)
        header.width = le16(p + width_at);
    if (got >= width_at + 4)
        header.height = le16(p + width_at + 2);
}

HeaderResult read_picture_header(PictureInput &in, PictureHeader &header, ColourMap &map)
{
    // Clearing both outputs first means that fields a short file does not reach read as defaults,
    // not as values of an earlier picture.
    header = PictureHeader{};
    map = ColourMap{};

    unsigned char word[2] = {0, 0};
    std::size_t got = read_picture_bytes(in, word, 2);
    if (got < 2)
        return {short_status(in, got), HeaderStep::first_word, got, 0};

    // Set back to the start: hand the word out again.
    in.kept[0] = word[0];
    // The version word belongs to the header, so it is read again as part of its 16 or 10 bytes.
    // `kept` makes this possible without seeking, so the input may be a pipe.
    in.kept[1] = word[1];
    in.kept_length = 2;
    in.kept_position = 0;

    std::int16_t first = le16(word);
    // Any first word below 1024 counts as integer, negative ones too. Whether the version is a
    // known one is left to picture_version_known.
    header.variant = first < 1024 ? PictureVariant::integer : PictureVariant::floating;
    unsigned char bytes[16] = {};
    std::size_t size = header.variant == PictureVariant::integer ? 16 : 10;
    got = read_picture_bytes(in, bytes, size);
    // The fields are taken before the length is checked, so a caller reporting a short header
    // still gets those that arrived.
    take_header(bytes, got, header);
    if (got < size)
        return {short_status(in, got), HeaderStep::header, got, 0};

    for (int i = 0; i < 256; ++i) {
        unsigned char entry[12] = {};
        got = read_picture_bytes(in, entry, sizeof entry);
        take_entry(header.variant, entry, got, map.entry[i]);
        if (got < sizeof entry)
            return {short_status(in, got), HeaderStep::colour_map, got, i};
    }
    return {};
}

// read_picture_header accepts any version, so a caller has to ask here before relying on the
// picture's layout.
bool picture_version_known(const PictureHeader &header)
{
    if (header.variant == PictureVariant::integer)
        return header.version >= 16 && header.version <= 20;
    return header.version >= 1024 && header.version <= 1028;
}

void colour_map_thousandths(const PictureHeader &header, const ColourMap &map,
                            std::int32_t (*out)[3])
{
    colour_map_in(
        header, map, out, [](std::int32_t t, int) { return t; },
        [](float u, int) { return component_to_thousandths(u); });
}

void colour_map_units(const PictureHeader &header, const ColourMap &map, float (*out)[3])
{
    colour_map_in(
        header, map, out, [](std::int32_t t, int) { return component_to_unit(t); },
        [](float u, int) { return u; });
}

// `pixels` needs room for 128 bytes. A literal run that is cut short still reports the pixels that
// arrived, but a repeat run without its value reports none. `kind` is not set when the data ends
// before the run.
ReadStatus read_run_pixels(PictureInput &in, unsigned char *pixels, int &count, RunKind &kind)
{
    count = 0;
    int first = next_byte(in);
    if (first < 0)
        return in.error ? ReadStatus::read_error : ReadStatus::end_of_data;
    if (first >= 128) {
        kind = RunKind::literal;
        // Counts 128 to 255 mean 1 to 128 literal pixels, so 131 is followed by four bytes.
        std::size_t want = static_cast<std::size_t>(first - 127);
        std::size_t got = read_picture_bytes(in, pixels, want);
        count = static_cast<int>(got);
        if (got < want)
            return in.error ? ReadStatus::read_error : ReadStatus::cut_short;
        return ReadStatus::ok;
    }
    kind = RunKind::repeat;
    int value = next_byte(in);
    if (value < 0)
        return in.error ? ReadStatus::read_error : ReadStatus::cut_short;
    // Counts 0 to 127 mean 1 to 128 copies: the bytes 2, 5 give 5, 5, 5.
    std::memset(pixels, value, static_cast<std::size_t>(first + 1));
    count = first + 1;
    return ReadStatus::ok;
}

ReadStatus read_run(PictureInput &in, Run &run)
{
    return read_run_pixels(in, run.pixels, run.count, run.kind);
}

// Eight repeat runs at a time (with SSSE3), then four, of at most 16
// pixels each while they end inside the row (before `end`) and p is not
// past `limit`, from where 16 bytes may be read. Returns the new end of the
// output.
static unsigned char *short_repeat_runs(const unsigned char *&p, const unsigned char *limit,
                                        unsigned char *out, const unsigned char *end,
                                        CpuForms form)
{
    if constexpr (x86_forms)
        if (form >= CpuForms::ssse3)
            out = short_repeat_runs_ssse3(p, limit, out, end);
    // Four runs of at most 16 pixels fill 64 bytes at most, so with that much left no store can
    // pass the row's end.
    while (end - out >= 64 && p <= limit) {
        // The counts are the even bytes.
        if ((load_le64(p) & 0x00F000F000F000F0ull) != 0)
            break;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            // The multiplication repeats the value in all eight bytes, so 5 becomes
            // 0x0505050505050505. Each run writes 16 bytes, and the next run overwrites the
            // surplus.
            std::uint64_t fill = p[2 * k + 1] * 0x0101010101010101ull;
            std::memcpy(out, &fill, 8);
            std::memcpy(out + 8, &fill, 8);
            out += p[2 * k] + 1;
        }
        p += 8;
    }
    return out;
}

// Runs of up to 16 pixels that start inside the row, each written with a
// 16-byte store that stays within the row's `room` bytes (at least
// `width`), are copied without calls, while the buffer holds 32 bytes more;
// four repeat runs go at a time (eight with SSSE3) where they cannot leave
// the row. Returns the pixels filled, past `width` when the last run
// overshoots into the room.
static int take_short_runs(PictureInput &in, int width, int room, unsigned char *row)
{
    // Bytes in `kept` come before the buffer's, so nothing may be taken from the buffer until they
    // are gone. A return of 0 leaves the work to read_run.
    if (in.kept_position < in.kept_length || in.length - in.position < 32 || room < 16)
        return 0;
    const unsigned char *p = in.buffer + in.position;
    const unsigned char *start = p;
    // Reads up to 17 bytes from p stay within the data up to here.
    const unsigned char *safe = in.buffer + (in.length - 32);
    unsigned char *out = row;
    unsigned char *end = row + width;
    // Room for a 16-byte store up to here.
    unsigned char *last = row + (room - 16);
    while (p <= safe && out < end && out <= last) {
        out = short_repeat_runs(p, safe, out, end, in.form);
        // The group copy may have moved past any of the three limits, so they are tested again
        // before a single run is read.
        if (p > safe || out >= end || out > last)
            break;
        unsigned count = p[0];
        if (count >= 128) {
            unsigned n = count - 127;
            if (n > 16)
                break;
            // A fixed 16 bytes are copied for any n up to 16, and the output moves on by n only.
            // This can read up to p + 17, which `safe` allows for.
            std::memcpy(out, p + 1, 16);
            p += 1 + n;
            out += n;
        } else {
            if (count >= 16)
                break;
            // The value in every byte of a word: two stores, no shuffles.
            std::uint64_t fill = p[1] * 0x0101010101010101ull;
            std::memcpy(out, &fill, 8);
            std::memcpy(out + 8, &fill, 8);
            p += 2;
            out += count + 1;
        }
    }
    // Only whole runs have been used, so the input is left at a count byte and read_run can go on
    // from there.
    in.position += static_cast<std::size_t>(p - start);
    return static_cast<int>(out - row);
}

static ReadStatus decode_row(PictureInput &in, int width, int room, unsigned char *row)
{
    Run run;
    int filled = take_short_runs(in, width, room, row);
    while (filled < width) {
        ReadStatus status = read_run(in, run);
        if (status == ReadStatus::read_error)
            return status;
        // A cut run and a plain end both come back as end_of_data, and the pixels of the cut run
        // are not copied into the row.
        if (status != ReadStatus::ok)
            return ReadStatus::end_of_data;
        int n = run.count;
        // Pixels beyond the row are dropped, not kept for the next one: with 3 pixels left, a run
        // of 10 gives 3 and loses 7.
        if (n > width - filled)
            n = width - filled;
        std::memcpy(row + filled, run.pixels, static_cast<std::size_t>(n));
        filled += n;
        // After each run read the slow way, such as a long one or one across a refill, the fast
        // copy is tried again.
        if (filled < width)
            filled += take_short_runs(in, width - filled, room - filled, row + filled);
    }
    return ReadStatus::ok;
}

ReadStatus read_row(PictureInput &in, int width, unsigned char *row)
{
    // With no room beyond the width, the fast copy stops 16 bytes before the row's end, and
    // read_run does the rest.
    return decode_row(in, width, width, row);
}

ReadStatus read_padded_row(PictureInput &in, int width, unsigned char *row)
{
    return decode_row(in, width, width + row_padding, row);
}

ReadStatus take_whole_rows_runs(PictureInput &in, int width, unsigned char *runs, std::size_t room,
                                std::size_t *row_ends, int most_rows, int &rows)
{
    // The runs are copied undecoded, with only their pixels counted. `length`, `filled` and
    // `pending` carry a row or a run across refills. The buffer is read directly, so the kept word
    // must already be used up, and `room` must hold at least one row's runs. On an end or an error
    // `rows` still counts the whole rows found before it.
    rows = 0;
    std::size_t length = 0;  // bytes in `runs`
    long filled = 0;         // pixels of the current row the runs so far cover
    std::size_t pending = 0; // bytes of the current run still to come
    const std::size_t row_room = row_runs_room(width);
    for (;;) {
        if (in.position == in.length && !refill(in))
            return in.error ? ReadStatus::read_error : ReadStatus::end_of_data;
        const unsigned char *p = in.buffer + in.position;
        const unsigned char *end = in.buffer + in.length;
        const unsigned char *q = p;
        bool enough = false;
        for (;;) {
            // A run's pixels are counted at its count byte, but a row may end only after the run's
            // last byte, so the pending bytes are passed over before the row is tested.
            if (pending > 0) {
                std::size_t take = std::min<std::size_t>(pending, static_cast<std::size_t>(end - q));
                q += take;
                pending -= take;
                if (pending > 0)
                    break;
            }
            if (filled >= width) {
                std::size_t at = length + static_cast<std::size_t>(q - p);
                row_ends[rows++] = at;
                filled = 0;
                // Room is checked only between rows, so a new row starts only if its longest
                // possible runs still fit.
                if (rows == most_rows || room - at < row_room) {
                    enough = true;
                    break;
                }
            }
            // Eight or four repeat runs at a time while they end inside
            // the row: their counts are the even bytes, each below 128, so
            // the 16-bit lanes of two words add up without a carry.
            constexpr std::uint64_t counts = 0x00FF00FF00FF00FFull;
            constexpr std::uint64_t lane_sum = 0x0001000100010001ull;
            while (end - q >= 16) {
                std::uint64_t w = load_le64(q), v = load_le64(q + 8);
                if (((w | v) & 0x0080008000800080ull) != 0)
                    break;
                // The multiplication gathers the sum of all lanes in the top 16 bits, at most 8 *
                // 127 = 1016, and 8 is added since a run has one pixel more than its count. Eight
                // counts of 2 make 16 + 8 = 24 pixels.
                long pixels = static_cast<long>((((w & counts) + (v & counts)) * lane_sum) >> 48) + 8;
                // A group that just reaches the width is refused too, so the row's last run is
                // taken singly and the row's end is noticed.
                if (filled + pixels >= width)
                    break;
                filled += pixels;
                q += 16;
            }
            while (end - q >= 8) {
                std::uint64_t w = load_le64(q);
                if ((w & 0x0080008000800080ull) != 0)
                    break;
                long pixels = static_cast<long>(((w & counts) * lane_sum) >> 48) + 4;
                if (filled + pixels >= width)
                    break;
                filled += pixels;
                q += 8;
            }
            if (q == end)
                break;
            unsigned count = *q++;
            if (count >= 128) {
                filled += count - 127;
                // A literal run has as many bytes to come as pixels, whereas a repeat run has just
                // its one value byte.
                pending = count - 127;
            } else {
                filled += count + 1;
                pending = 1;
            }
        }
        std::size_t taken = static_cast<std::size_t>(q - p);
        std::memcpy(runs + length, p, taken);
        length += taken;
        // When enough rows are found, q stands at a row's end, so the next call starts with the
        // first run of the next row.
        in.position += taken;
        if (enough)
            return ReadStatus::ok;
    }
}

ReadStatus take_one_row_runs(PictureInput &in, int width, unsigned char *runs, std::size_t &length)
{
    int rows = 0;
    std::size_t end = 0;
    ReadStatus status = take_whole_rows_runs(in, width, runs, row_runs_room(width), &end, 1, rows);
    // Without a whole row the length is 0, although the bytes of the partial row have been taken
    // from the input.
    length = rows == 1 ? end : 0;
    return rows == 1 ? ReadStatus::ok : status;
}

void decode_row_runs(const unsigned char *runs, std::size_t length, int width, unsigned char *row,
                     CpuForms form)
{
    const unsigned char *p = runs;
    const unsigned char *stop = runs + length;
    unsigned char *out = row;
    unsigned char *end = row + width;
    while (out < end && p < stop) {
        // The group copy loads several bytes at once, so it is used only while 16 bytes of runs
        // remain.
        if (stop - p >= 16)
            out = short_repeat_runs(p, stop - 16, out, end, form);
        if (p == stop || out >= end)
            break;
        unsigned count = *p++;
        std::size_t room = static_cast<std::size_t>(end - out);
        if (count >= 128) {
            std::size_t n = count - 127;
            // The 16 bytes past the runs and past the row's end are ours.
            if (n <= 16)
                std::memcpy(out, p, 16);
            else
                std::memcpy(out, p, std::min(n, room));
            // The whole run is passed over even when only part of it fits the row, so p stays on a
            // run's boundary while `out` never goes past `end`.
            p += n;
            out += std::min(n, room);
        } else {
            std::size_t n = count + 1;
            if (n <= 16) {
                std::uint64_t fill = p[0] * 0x0101010101010101ull;
                std::memcpy(out, &fill, 8);
                std::memcpy(out + 8, &fill, 8);
            } else {
                std::memset(out, p[0], std::min(n, room));
            }
            p += 1;
            out += std::min(n, room);
        }
    }
}

std::int32_t component_to_thousandths(float component)
{
    double v = static_cast<double>(component) * 1000.0;
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, so these cases
    // are settled before the cast: NaN gives 0, and the rest stop at the limits.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    // The cast drops the fraction: 0.5 gives 500, but the float of 0.7 lies just below 0.7 and
    // gives 699.
    return static_cast<std::int32_t>(v);
}

float component_to_unit(std::int32_t component)
{
    // The division is done in double and rounded to float once, so 500 gives exactly 0.5.
    return static_cast<float>(component / 1000.0);
}
