// The dither's x86-64 forms, in dither_x86.cc; called only where
// x86_forms holds. Each gives what the plain form gives.
#pragma once

#include "dither.h"

// Levels (see dither_level) of the first intensities in whole steps of
// four (SSE2) or eight (AVX2); returns how many were done, the rest being
// the caller's.
int compute_levels_sse2(const float *values, int count, int n2, unsigned char *levels);
int compute_levels_avx2(const float *values, int count, int n2, unsigned char *levels);

// The first blocks of a row of indices, eight at a time, into every plane
// row of its n cell rows (rows[3r + p]); returns the blocks done.
int pack_indexed_blocks_avx2(int n, const unsigned char *pixels, int blocks,
                             unsigned char *const *rows);
