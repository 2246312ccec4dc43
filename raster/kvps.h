// kvps: a picture file as a one-page PostScript document in grey levels.
// The pieces that shape the document, kept apart from the program's
// streams so that tests can look at them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "grey.h"
#include "picture.h"

struct PageGeometry {
    bool turned = false;          // wider than tall: rotated by -90 degrees
    float ratio = 0.0f;           // long side / short side
    float points_per_pixel = 0.0f;
    std::int16_t llx = 0, lly = 0, urx = 0, ury = 0; // bounding box
    int translate_x = 0, translate_y = 0;
    int scale_x = 0, scale_y = 0;
};

// The picture fit into 468 x 648 points centred on a 612 x 792 page.
// Width and height must be positive.
PageGeometry page_geometry(int width, int height);

// "Mon Dec 01 10:08:01 2025": English names whatever the locale. `text`
// has room for 32 bytes.
void format_creation_date(const std::tm &when, char *text);

// The part of the path after its last '/'.
const char *picture_title(const char *path);

// Pixels become samples as their runs are read (read_run_samples), and
// samples become hex digits through a table on every machine, 16 at a
// time with SSSE3 byte shuffles, 32 with AVX2, 64 with AVX-512 VBMI. Every
// path gives the same bytes.
enum class HexPath { undecided, table, ssse3, avx2, avx512_vbmi };

// Samples in one piece that pay for asking the CPU which path it can run.
constexpr std::size_t hex_vector_worth = 1024;

// The widest path that cpu_forms allows.
HexPath best_hex_path();

// Whether this CPU can run `path`, whatever KV_CPU says.
bool hex_path_runs(HexPath path);

// The sample of each pixel value (the low 8 bits of its grey level), and
// the same table in the forms that the vector paths look values up in.
struct GreySamples {
    unsigned char sample[256];
    // For byte shuffles: the samples' rows of 16 XORed with their
    // neighbours so that XORs of the rows a value meets add up to its
    // sample (see set_grey_samples).
    alignas(16) unsigned char chained[16][16];
    HexPath path = HexPath::table; // how literal runs are looked up
};

void set_grey_samples(GreySamples &samples, const std::int16_t grey[256], HexPath path);

// The runs that lie whole in the input's buffer as samples into `out`,
// while `room` has 128 bytes left; returns the samples written, 0 when the
// next run has to be read through read_run_samples.
std::size_t take_buffered_runs(PictureInput &in, const GreySamples &samples, unsigned char *out,
                               std::size_t room);

// One run of the pixel data as samples into `out`, which has room for 128;
// `count` and the status as read_run_pixels gives them.
ReadStatus read_run_samples(PictureInput &in, const GreySamples &samples, unsigned char *out,
                            int &count);

// Samples as hex lines of 64 samples (128 digits).
struct HexLines {
    char pair[256][2]; // a sample's two digits, high first
    // Chosen at the first piece of hex_vector_worth samples, so that small
    // pictures never ask.
    HexPath path = HexPath::undecided;
    int filled = 0; // samples on the current line
};

// Fills the digit table and starts the first line; the path is left to be
// chosen.
void start_hex_lines(HexLines &hex);

// Most bytes that hex_encode writes for `count` samples.
constexpr std::size_t hex_room(std::size_t count)
{
    return 2 * count + count / 64 + 1;
}

// Encodes `count` samples into `out`, which has hex_room(count) bytes;
// returns the bytes written. A full line gets its line end only when the
// next sample arrives, so the last line is ended by hex_finish. Lines that
// start and end inside one call go through the vector path when that is
// the path; everything else through the table.
std::size_t hex_encode(HexLines &hex, const unsigned char *samples, std::size_t count, char *out);

// Ends the last line, full, partial or empty; returns 1 (the line feed).
std::size_t hex_finish(HexLines &hex, char *out);
