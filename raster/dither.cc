#include "dither.h"

DitherState dither;

// Each table holds 0 .. n*n - 1 once, so level L lights exactly L dots.
static const int threshold_2[2 * 2] = {
    0, 3,
    2, 1,
};
static const int threshold_3[3 * 3] = {
    6, 1, 5,
    8, 0, 2,
    4, 3, 7,
};
static const int threshold_4[4 * 4] = {
    0, 12, 3, 15,
    8, 4, 11, 7,
    2, 14, 1, 13,
    10, 6, 9, 5,
};

// Pixels whose dots fill whole bytes: 4 for n = 2, 8 for 3, 2 for 4.
static int group_pixels(int n)
{
    return n == 3 ? 8 : 8 / n;
}

bool select_dither(int n)
{
    const int *table;
    switch (n) {
    case 2: table = threshold_2; break;
    case 3: table = threshold_3; break;
    case 4: table = threshold_4; break;
    default: return false;
    }
    dither.size = n;
    for (int r = 0; r < n; ++r) {
        for (int level = 0; level <= n * n; ++level) {
            unsigned bits = 0;
            for (int j = 0; j < n; ++j)
                bits = bits << 1 | (table[r * n + j] < level ? 1u : 0u);
            dither.cell_row_bits[r][level] = static_cast<unsigned char>(bits);
        }
    }
    int group = group_pixels(n);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < group; ++k)
            for (int level = 0; level <= n * n; ++level)
                dither.placed_bits[r][k][level] = static_cast<std::uint32_t>(
                    dither.cell_row_bits[r][level]) << (n * (group - 1 - k));
    return true;
}

// trunc(v * n2 + 0.5), held to 0 .. n2: every level outside lights the same
// dots as its end of the range. Colour maps are hostile input, so NaN
// (no dot) and huge values (every dot) must not reach the conversion.
static int dot_level(float v, int n2)
{
    double x = static_cast<double>(v) * n2 + 0.5;
    if (!(x >= 1.0))
        return 0;
    if (x >= n2)
        return n2;
    return static_cast<int>(x);
}

// Packs pixels one at a time from `out` on, the bits of the last, partly
// filled byte past the row's end left as they were.
static void pack_pixels(const unsigned char *levels, int columns, int n,
                        const unsigned char *cell_bits, unsigned char *out)
{
    unsigned acc = 0;
    int held = 0;
    for (int k = 0; k < columns; ++k) {
        acc = acc << n | cell_bits[levels[k]];
        held += n;
        if (held >= 8) {
            held -= 8;
            *out++ = static_cast<unsigned char>(acc >> held);
            acc &= (1u << held) - 1;
        }
    }
    if (held > 0) {
        unsigned keep = 0xFFu >> held;
        *out = static_cast<unsigned char>((acc << (8 - held)) | (*out & keep));
    }
}

using PlacedBits = const std::uint32_t (*)[max_dither_size * max_dither_size + 1];

// Whole groups of pixels, a group's bytes at a time; returns the bytes.
static int pack_groups(const unsigned char *levels, int groups, int n, PlacedBits t,
                       unsigned char *out)
{
    if (n == 2) {
        for (int i = 0; i < groups; ++i, levels += 4)
            out[i] = static_cast<unsigned char>(t[0][levels[0]] | t[1][levels[1]] |
                                                t[2][levels[2]] | t[3][levels[3]]);
        return groups;
    }
    if (n == 4) {
        for (int i = 0; i < groups; ++i, levels += 2)
            out[i] = static_cast<unsigned char>(t[0][levels[0]] | t[1][levels[1]]);
        return groups;
    }
    for (int i = 0; i < groups; ++i, levels += 8, out += 3) {
        std::uint32_t bits = t[0][levels[0]] | t[1][levels[1]] | t[2][levels[2]] |
                             t[3][levels[3]] | t[4][levels[4]] | t[5][levels[5]] |
                             t[6][levels[6]] | t[7][levels[7]];
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
    }
    return 3 * groups;
}

// One plane of one dot row into the plane row buffer: whole bytes by
// groups, then the pixels left over one at a time.
static void pack_plane_row(const unsigned char *levels, int columns, int n, int cell_row)
{
    int group = group_pixels(n);
    int groups = columns / group;
    int bytes = pack_groups(levels, groups, n, dither.placed_bits[cell_row], dither.plane_row);
    pack_pixels(levels + groups * group, columns - groups * group, n,
                dither.cell_row_bits[cell_row], dither.plane_row + bytes);
}

void render_row(const float (*row)[3], int columns, PlaneSink sink)
{
    int n = dither.size;
    if (n == 0)
        return;
    if (columns < 0)
        columns = 0;
    if (columns > max_plane_dots / n)
        columns = max_plane_dots / n;

    // A pixel's level is the same in each of its n dot rows.
    static unsigned char levels[3][max_plane_dots / 2];
    for (int k = 0; k < columns; ++k)
        for (int p = 0; p < 3; ++p)
            levels[p][k] = static_cast<unsigned char>(dot_level(row[k][p], n * n));

    int dots = columns * n;
    for (int i = 0; i < n; ++i) {
        int cell_row = static_cast<int>(dither.dot_row_counter % n);
        for (int p = 0; p < 3; ++p) {
            pack_plane_row(levels[p], columns, n, cell_row);
            sink(p, dither.plane_row, dots);
        }
        ++dither.dot_row_counter;
    }
}
