// kvps' hex lines: the digit table and the line breaks; whole lines in
// the x86-64 forms of hexlines_x86.cc where the lines were started so.
#include "hexlines.h"

#include "hexlines_x86.h"

#include <cstring>

void start_hex_lines(HexLines &hex, CpuForms form)
{
    for (int v = 0; v < 256; ++v) {
        hex.pair[v][0] = hex_digits[v >> 4];
        hex.pair[v][1] = hex_digits[v & 0xF];
    }
    hex.form = form;
    hex.filled = 0;
}

// The plain form: two digits a sample from the table.
static char *encode_by_table(const HexLines &hex, const unsigned char *samples, std::size_t n,
                             char *p)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(p, hex.pair[samples[i]], 2);
        p += 2;
    }
    return p;
}

std::size_t hex_encode(HexLines &hex, const unsigned char *samples, std::size_t count, char *out)
{
    char *p = out;
    while (count > 0) {
        if (hex.filled == 64) {
            *p++ = '\n';
            hex.filled = 0;
        }
        // Whole lines only in a vector form: the table goes a sample at a
        // time.
        if constexpr (x86_forms) {
            if (hex.form >= CpuForms::ssse3 && hex.filled == 0 && count >= 64) {
                std::size_t lines = count / 64;
                p = encode_lines_x86(hex.form, hex_digits, samples, lines, p);
                samples += 64 * lines;
                count -= 64 * lines;
                hex.filled = 64;
                continue;
            }
        }
        std::size_t n = 64 - static_cast<std::size_t>(hex.filled);
        if (n > count)
            n = count;
        p = encode_by_table(hex, samples, n, p);
        samples += n;
        count -= n;
        hex.filled += static_cast<int>(n);
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t hex_finish(HexLines &hex, char *out)
{
    out[0] = '\n';
    hex.filled = 0;
    return 1;
}
