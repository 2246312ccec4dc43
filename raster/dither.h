// Ordered dithering of colour pixel rows into printer dot planes.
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
// One byte more than the widest row's dots fill: the sink may send it.
constexpr int plane_row_bytes = max_plane_dots / 8 + 1;

// Receives one plane row: its plane number, the buffer and the row's dots.
// The buffer is reused for the next plane row as soon as the sink returns.
using PlaneSink = void (*)(int plane, const unsigned char *bytes, int dots);

struct DitherState {
    int size = 0; // n, 0 until a dither is selected
    // The current threshold table in use form: for each cell row r and
    // level L, the cell's n dots of that row as n bits, column 0 highest.
    unsigned char cell_row_bits[max_dither_size][max_dither_size * max_dither_size + 1] = {};
    // The same bits placed at each pixel's spot in a group of whole bytes
    // (n = 2: four pixels a byte; 3: eight pixels in three bytes; 4: two
    // pixels a byte), so that a group is the OR of its pixels' entries.
    // n = 3 packs with these, one dot row at a time.
    std::uint32_t placed_bits[max_dither_size][8][max_dither_size * max_dither_size + 1] = {};
    // For n = 2 and 4, where a group is one byte: the placed bits of every
    // cell row in one word, cell row r in byte r, so that one OR of a
    // group's entries gives the group's byte in all n dot rows.
    std::uint32_t placed_rows[8][max_dither_size * max_dither_size + 1] = {};
    // For rows of colour map indices (set_dither_colours): each entry's
    // level in each plane, and its dots of every cell row and plane placed
    // at pixel k of a block of whole bytes, so that a block is the OR of
    // its pixels' entries. The block's bytes of plane p in cell row r
    // follow one another from byte (3r + p) x (bytes a block fills a row),
    // the words holding them in little-endian order on every CPU.
    unsigned char entry_levels[256][3] = {};
    alignas(32) std::uint64_t entry_dots[8][256][4] = {};
    // The OR of an entry's placed dots over the first half of a block's
    // pixels (half 0) and over the second (half 1), for blocks whose
    // halves each hold one index, as runs of a colour give them.
    alignas(32) std::uint64_t half_dots[2][256][4] = {};
    // The forms the pixels' levels are worked out and indexed rows packed
    // with (four levels at a time from SSE2 on, eight and the packing of
    // eight blocks at a time from AVX2 on); select_dither sets them from
    // cpu_forms(). Every form gives the same.
    CpuForms form = CpuForms::plain;
    // Dot rows rendered so far, across every block of the run; never reset.
    std::uint64_t dot_row_counter = 0;
    // One buffer for every plane row. Only the bits of a row's own dots are
    // written, so bits past its last dot keep what a wider row left there.
    unsigned char plane_row[plane_row_bytes] = {};
};

extern DitherState dither;

// Makes the threshold table of size n current; false for any n but 2, 3, 4.
bool select_dither(int n);

// Renders the first `columns` pixels of `row` (red, green, blue each) into
// n dot rows, handing each its three plane rows in the order red, green,
// blue. Columns beyond max_plane_dots / n are not rendered.
void render_row(const float (*row)[3], int columns, PlaneSink sink);

// Takes a colour map of 256 entries (red, green, blue each) for
// render_indexed_row, after select_dither.
void set_dither_colours(const float (*map)[3]);

// As render_row for the row of colour map indices `pixels`: the same plane
// rows as render_row gives the row of their colours.
void render_indexed_row(const unsigned char *pixels, int columns, PlaneSink sink);

// The bytes of a plane row of `dots` that a printer is sent: one more than
// the dots fill when they fill whole bytes.
constexpr int plane_row_send_bytes(int dots)
{
    return dots / 8 + 1;
}

// The same plane rows put where the caller will send them, with no sink:
// places[3i + p] takes plane p of the row's dot row i, its
// plane_row_send_bytes bytes. Up to 4 bytes past each may be written over,
// so the caller puts what follows a row there after this.
void render_indexed_row_into(const unsigned char *pixels, int columns,
                             unsigned char *const *places);

// As render_indexed_row_into, with the state that links one row to the
// next passed in, so that rows can be rendered on other threads: the dot
// rows start at cell row `first_cell_row`, and `carry` (plane_row_bytes)
// stands for dither.plane_row, taken and left as render_indexed_row_into
// takes and leaves that. The counter is not advanced. Within one block of
// rows of the same width only the bits past the row's dots pass from one
// row to the next, and those no row changes, so any row of the block
// rendered with the carry the block started with gives the same bytes.
void render_indexed_row_carrying(const unsigned char *pixels, int columns,
                                 unsigned char *const *places, int first_cell_row,
                                 unsigned char *carry);
