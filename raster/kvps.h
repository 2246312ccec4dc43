// kvps: a picture file as a one-page PostScript document in grey levels.
// The pieces that shape the document, kept apart from the program's
// streams so that tests can look at them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// The grey level of a colour in thousandths, in 80-bit extended precision:
// 1000, 1000, 1000 gives 254 (in double it would be 255). Values outside
// 0..1000 are not clamped; the result keeps the low 16 bits.
std::int16_t grey_level(std::int32_t red, std::int32_t green, std::int32_t blue);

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

// The table serves every machine; the vector path, whole lines on CPUs
// with 64-byte byte permutes. Both give the same bytes.
enum class HexPath { undecided, table, vector };

// Pixels in one piece that pay for asking the CPU which path it can run.
constexpr std::size_t hex_vector_worth = 1024;

// Samples as hex lines of 64 samples (128 digits). `pair` maps a pixel
// value straight to the two digits of its grey level's low 8 bits; `high`
// and `low` hold the same digits apart, for the vector path.
struct HexLines {
    char pair[256][2];
    alignas(64) unsigned char high[256];
    alignas(64) unsigned char low[256];
    // Chosen at the first piece of hex_vector_worth pixels, so that small
    // pictures never ask.
    HexPath path = HexPath::undecided;
    int filled = 0; // samples on the current line
};

// Fills the digit tables; the path is left to be chosen.
void set_hex_pairs(HexLines &hex, const std::int16_t grey[256]);

// Whether this CPU can run the vector path (64-byte byte permutes).
bool hex_vector_available();

// Most bytes that hex_encode writes for `count` pixels.
constexpr std::size_t hex_room(std::size_t count)
{
    return 2 * count + count / 64 + 1;
}

// Encodes `count` pixels into `out`, which has hex_room(count) bytes;
// returns the bytes written. A full line gets its line end only when the
// next sample arrives, so the last line is ended by hex_finish. Lines that
// start and end inside one call go through the vector path when that is
// the path; everything else through the table.
std::size_t hex_encode(HexLines &hex, const unsigned char *pixels, std::size_t count, char *out);

// Ends the last line, full, partial or empty; returns 1 (the line feed).
std::size_t hex_finish(HexLines &hex, char *out);
