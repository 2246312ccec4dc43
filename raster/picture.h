// Picture files, as the modeller writes them.
//
// All integers little-endian two's complement, floats IEEE single, no gaps:
//
//   integer variant header (16 bytes)     float variant header (10 bytes)
//   0  int16 version (16..20)             0  int16 version (1024..1028)
//   2  int16 -                            2  int16 -
//   4  int16 width                        4  int16 -
//   6  int16 height                       6  int16 width
//   8  4 x int16 -                        8  int16 height
//
// The first word picks the variant: below 1024 integer, else float.
//
//   colour map: 256 entries x 12 bytes, red green blue, each
//     int32 thousandths (integer variant) or float32 0.0..1.0 (float variant)
//
//   pixel data, to the end of the file: rows top down, each row a sequence
//   of runs covering exactly `width` one-byte pixels:
//     count 128..255  literal run: (count - 127) pixel bytes follow
//     count   0..127  repeat run: one pixel byte, repeated count + 1 times
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu.h"

enum class ReadStatus {
    ok,
    end_of_data,     // nothing left to read
    cut_short,       // the data ended inside the item
    read_error,      // the input reported an error
};

enum class PictureVariant { integer, floating };

struct PictureHeader {
    PictureVariant variant = PictureVariant::integer;
    std::int16_t version = 0;
    std::int16_t width = 0;
    std::int16_t height = 0;
};

// In the file's own form: `thousandths` for the integer variant,
// `intensity` for the float variant; the other array stays zero.
struct ColourMapEntry {
    std::int32_t thousandths[3] = {0, 0, 0};
    float intensity[3] = {0.0f, 0.0f, 0.0f};
};

struct ColourMap {
    ColourMapEntry entry[256];
};

// The step of read_picture_header that a status belongs to.
enum class HeaderStep { first_word, header, colour_map, done };

struct HeaderResult {
    ReadStatus status = ReadStatus::ok;
    HeaderStep step = HeaderStep::done;
    std::size_t bytes = 0; // bytes the failing step did get
    int entry = 0;         // colour map entry, for HeaderStep::colour_map
};

// A picture input over a file descriptor. It never seeks, so pipes work:
// the first word is kept and handed out again instead of rewinding.
struct PictureInput {
    static constexpr std::size_t capacity = 1 << 16;
    int fd = -1;
    bool error = false;
    bool ended = false;
    unsigned char kept[2] = {0, 0};
    std::size_t kept_length = 0;
    std::size_t kept_position = 0;
    std::size_t position = 0;
    std::size_t length = 0;
    // The forms rows are decoded with (SSSE3's byte shuffle from
    // CpuForms::ssse3 on); set by open_picture_input from cpu_forms(), the
    // same rows either way.
    CpuForms form = CpuForms::plain;
    unsigned char buffer[capacity];
};

void open_picture_input(PictureInput &in, int fd);

// Reads up to `size` bytes; returns how many arrived. A short count with
// in.error clear means the input ended.
std::size_t read_picture_bytes(PictureInput &in, unsigned char *dst, std::size_t size);

// Header and colour map. A field of the header or of an entry that did not
// arrive whole is zero. The version is not tested here.
HeaderResult read_picture_header(PictureInput &in, PictureHeader &header, ColourMap &map);

// Whether the version is one of its variant's: 16 to 20 for the integer
// variant, 1024 to 1028 for the float variant.
bool picture_version_known(const PictureHeader &header);

// The colour map in one form whichever variant the file is: component c
// of entry i, in the variant's own form, through from_thousandths(value,
// i) or from_unit(value, i) into out[i][c].
template <class T, class FromThousandths, class FromUnit>
void colour_map_in(const PictureHeader &header, const ColourMap &map, T (*out)[3],
                   FromThousandths from_thousandths, FromUnit from_unit)
{
    bool integer = header.variant == PictureVariant::integer;
    for (int i = 0; i < 256; ++i) {
        const ColourMapEntry &e = map.entry[i];
        for (int c = 0; c < 3; ++c)
            out[i][c] = integer ? from_thousandths(e.thousandths[c], i)
                                : from_unit(e.intensity[c], i);
    }
}

// The map in thousandths, float components through component_to_thousandths.
void colour_map_thousandths(const PictureHeader &header, const ColourMap &map,
                            std::int32_t (*out)[3]);
// The map in 0.0 .. 1.0, integer components through component_to_unit.
void colour_map_units(const PictureHeader &header, const ColourMap &map, float (*out)[3]);

enum class RunKind { literal, repeat };

struct Run {
    RunKind kind = RunKind::repeat;
    int count = 0; // pixels delivered in `pixels`
    unsigned char pixels[128];
};

// One run. end_of_data when no count byte is left; cut_short when the
// data ends inside the run (a literal run keeps the pixels that arrived).
ReadStatus read_run(PictureInput &in, Run &run);

// The same into `pixels`, which has room for 128, for callers that gather
// runs in a buffer of their own: `count` and `kind` as in a Run (`kind`
// is left alone when no count byte is left).
ReadStatus read_run_pixels(PictureInput &in, unsigned char *pixels, int &count, RunKind &kind);

// The runs that lie whole in the input's buffer, with 128 bytes past a
// run's count byte to read, each handed to `form` while `out` has 128
// bytes of `room` left: form.literal(from, to, count) for a literal run
// (128 bytes may be read at `from` and written at `to`) and
// form.repeat(value, to, count) for a repeat run. Returns the pixels
// written; 0 when the next run has to be read through read_run_pixels
// (the kept first word, an empty buffer, a run across the buffer's end).
template <class Form>
std::size_t take_whole_runs(PictureInput &in, const Form &form, unsigned char *out,
                            std::size_t room)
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

// One row of `width` (> 0) pixels into `row`, which has room for `width`. Pixels
// of the last run past the row's end are dropped. A row cut short by the
// end of the data is not delivered: end_of_data.
ReadStatus read_row(PictureInput &in, int width, unsigned char *row);

// Bytes past a row that read_padded_row may write over.
constexpr int row_padding = 16;

// As read_row into `row` with room for width + row_padding; the bytes past
// `width` are left undefined. Saves the short runs at a row's end the
// careful path.
ReadStatus read_padded_row(PictureInput &in, int width, unsigned char *row);

// For callers that split reading from decoding (decoding elsewhere, on
// other threads): one row's runs, copied as they are from the input into
// `runs`, which has room for row_runs_room(width) bytes; `length` gets how
// many. Only after the header, which takes the kept word. The same statuses as read_row for the same data: ok for a whole
// row, end_of_data when the data ends before the row does, read_error.
ReadStatus take_one_row_runs(PictureInput &in, int width, unsigned char *runs, std::size_t &length);

// Every run but a row's last covers at least half a pixel a byte, and the
// last is at most 129 bytes; 16 more let the decoder read in whole words.
constexpr std::size_t row_runs_room(int width)
{
    return 2 * static_cast<std::size_t>(width) + 129 + 16;
}

// As many rows' runs as come whole, up to `most_rows` and while `room`
// bytes of `runs` leave row_runs_room(width) for one more (room must hold
// one row): row i's end in row_ends[i], `rows` how many. ok when it stops
// for room or rows; else what ended it (end_of_data, read_error), with the
// rows that were whole before.
ReadStatus take_whole_rows_runs(PictureInput &in, int width, unsigned char *runs, std::size_t room,
                                std::size_t *row_ends, int most_rows, int &rows);

// The row of `width` pixels that take_one_row_runs' runs make, into `row`
// with room for width + row_padding: what read_padded_row would have
// given. The 16 bytes past the runs are read and must be there.
// `form` as in a PictureInput.
void decode_row_runs(const unsigned char *runs, std::size_t length, int width, unsigned char *row,
                     CpuForms form);

// Float component to thousandths, truncated toward zero; out-of-range
// values saturate at the int32 limits (NaN gives 0).
std::int32_t component_to_thousandths(float component);
float component_to_unit(std::int32_t component);
