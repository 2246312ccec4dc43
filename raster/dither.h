// Ordered dithering of rows of colour map indices into printer dot planes.
//
// Every pixel becomes an n x n cell of dots (n = 2, 3 or 4). In each of the
// three planes (0 red, 1 green, 2 blue) the dot in cell row r, column j is
// lit when its threshold T[r][j] < L, where L = trunc(v * n * n + 0.5) for
// the pixel's intensity v in that plane.
//
// A plane row holds one plane of one dot row: dot x is bit 7 - (x % 8) of
// byte x / 8, the first dot in the most significant bit.
#pragma once

#include <cstdint>

#include "cpu.h"

constexpr int max_dither_size = 4;
// The printer's raster line; callers keep columns * n within it.
constexpr int max_plane_dots = 1440;
// One byte more than the widest row's dots fill: the printer may be sent it.
constexpr int plane_row_bytes = max_plane_dots / 8 + 1;

struct DitherState {
    int size = 0; // n, 0 until a dither is selected
    // The current threshold table in use form: for each cell row r and
    // level L, the cell's n dots of that row as n bits, column 0 highest.
    unsigned char cell_row_bits[max_dither_size][max_dither_size * max_dither_size + 1] = {};
    // For the colour map (set_dither_colours): each entry's level in each
    // plane, and its dots of every cell row and plane placed at pixel k of
    // a block of whole bytes, so that a block is the OR of its pixels'
    // entries. The block's bytes of plane p in cell row r follow one
    // another from byte (3r + p) x (bytes a block fills a row), the words
    // holding them in little-endian order on every CPU.
    unsigned char entry_levels[256][3] = {};
    alignas(32) std::uint64_t entry_dots[8][256][4] = {};
    // The OR of an entry's placed dots over the first half of a block's
    // pixels (half 0) and over the second (half 1), for blocks whose
    // halves each hold one index, as runs of a colour give them.
    alignas(32) std::uint64_t half_dots[2][256][4] = {};
    // The form rows are packed with (eight blocks at a time from AVX2 on);
    // select_dither sets it from cpu_forms(). Every form gives the same.
    CpuForms form = CpuForms::plain;
};

// Makes the threshold table of size n the state's; false for any n but 2,
// 3, 4, when the state is left as it was.
bool select_dither(DitherState &dither, int n);

// Takes a colour map of 256 entries (red, green, blue each) for
// render_indexed_row_carrying, after select_dither.
void set_dither_colours(DitherState &dither, const float (*map)[3]);

// The bytes of a plane row of `dots` that a printer is sent: one more than
// the dots fill when they fill whole bytes.
constexpr int plane_row_send_bytes(int dots)
{
    return dots / 8 + 1;
}

// Renders the first `columns` indices of `pixels`, as the colours the
// dither's map gives them, into n dot rows: places[3i + p] takes plane p
// of dot row i, its plane_row_send_bytes(columns * n) bytes. Up to 4
// bytes past each may be written over, so the caller puts what follows a
// row there after this. Columns beyond max_plane_dots / n are not
// rendered. Dot row i is cell row (first_cell_row + i) % n.
//
// `carry` (plane_row_bytes) is the plane row sent before this row: bits
// past the row's dots keep what it holds there, and the row's last plane
// row is left in it. Within one block of rows of the same width only
// those bits pass from one row to the next, and no row changes them, so
// any row of the block rendered with the carry the block started with
// gives the same bytes. Only `places` and `carry` are written, so rows can
// be rendered on other threads.
void render_indexed_row_carrying(const DitherState &dither, const unsigned char *pixels,
                                 int columns, unsigned char *const *places, int first_cell_row,
                                 unsigned char *carry);
