// The dither's x86-64 forms, in dither_x86.cc; called only where
// x86_forms holds. Each gives what the plain form gives.
#pragma once

#include <cstdint>

// The first blocks of a row of indices, eight at a time, into every plane
// row of its n cell rows (rows[3r + p]), by the dither's placed dots of
// each entry (entry_dots[k][e]: at pixel k of a block) and of each half of
// a block (half_dots[h][e]); returns the blocks done.
int pack_indexed_blocks_avx2(int n, const std::uint64_t (*entry_dots)[256][4],
                             const std::uint64_t (*half_dots)[256][4], const unsigned char *pixels,
                             int blocks, unsigned char *const *rows);
