// Writing picture files, in the layout that picture.h reads:
//
//   header, integer variant (16 bytes)    header, float variant (10 bytes)
//   0  int16 version 16                   0  int16 version 1024
//   2  int16 0                            2  int16 0
//   4  int16 width                        4  int16 0
//   6  int16 height                       6  int16 width
//   8  4 x int16 0                        8  int16 height
//
//   colour map: 256 entries x 12 bytes, red green blue, each a little-endian
//     int32 in thousandths (integer variant) or float32 0.0..1.0 (float)
//
//   pixel data: each row coded on its own, in as few bytes as the runs allow
//     count 128..255  literal run: (count - 127) pixel bytes follow
//     count   0..127  repeat run: one pixel byte, repeated count + 1 times
//
// Everything works on memory; the programs put the bytes where they go.
#pragma once

#include "picture.h"

#include <cstddef>
#include <cstdint>

constexpr std::int16_t integer_picture_version = 16;
constexpr std::int16_t float_picture_version = 1024;
constexpr int largest_picture_side = 32767;
constexpr std::size_t largest_header_size = 16;
constexpr std::size_t colour_map_size = 256 * 12;

// Bytes of the header (version, width, height, zeroed spare words) into
// `out`, which has room for largest_header_size; returns how many.
std::size_t encode_picture_header(PictureVariant variant, int width, int height,
                                  unsigned char *out);

// The 256 entries, each from the array that belongs to the variant.
void encode_colour_map(PictureVariant variant, const ColourMap &map,
                       unsigned char out[colour_map_size]);

// Room that a coded row of `width` pixels can need: all literal runs.
constexpr std::size_t coded_row_room(int width)
{
    return static_cast<std::size_t>(width) + static_cast<std::size_t>(width + 127) / 128;
}

// The bookkeeping of the row coder, sized for the widest row a header holds.
struct RowCoder {
    std::int32_t cost[largest_picture_side + 1];  // bytes coding the first i pixels
    std::int16_t from[largest_picture_side + 1];  // where the last run of those starts
    bool literal[largest_picture_side + 1];       // and whether it is a literal run
    std::int16_t window[largest_picture_side + 1]; // candidate literal starts
};

// Codes a row of 1 .. largest_picture_side pixels into `out` (room for
// coded_row_room(width)) in the fewest bytes that runs within the row can
// take; returns how many.
std::size_t encode_row(RowCoder &coder, const unsigned char *row, int width,
                       unsigned char *out);
