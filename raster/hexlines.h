// kvps' hex lines: samples as two upper-case hex digits each, 64 samples
// (128 digits) a line. Whole lines go 16 samples at a time with SSSE3 byte
// shuffles, 32 with AVX2, 64 with AVX-512 VBMI, by the form the lines were
// started with; every form gives the same bytes.
#pragma once

#include <cstddef>

#include "cpu.h"

// The digits, upper case, that every form writes.
inline constexpr char hex_digits[] = "0123456789ABCDEF";

struct HexLines {
    char pair[256][2]; // a sample's two digits, high first
    CpuForms form = CpuForms::plain;
    int filled = 0; // samples on the current line
};

// Fills the digit table and starts the first line.
void start_hex_lines(HexLines &hex, CpuForms form);

// Most bytes that hex_encode writes for `count` samples.
constexpr std::size_t hex_room(std::size_t count)
{
    return 2 * count + count / 64 + 1;
}

// Encodes `count` samples into `out`, which has hex_room(count) bytes;
// returns the bytes written. A full line gets its line end only when the
// next sample arrives, so the last line is ended by hex_finish. Lines that
// start and end inside one call go through the vector form when there is
// one; everything else through the table.
std::size_t hex_encode(HexLines &hex, const unsigned char *samples, std::size_t count, char *out);

// Ends the last line, full, partial or empty; returns 1 (the line feed).
std::size_t hex_finish(HexLines &hex, char *out);
