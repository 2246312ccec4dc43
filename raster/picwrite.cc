// The picture writer: headers, colour maps and rows coded in the fewest runs.
#include "picwrite.h"

#include <cstring>

static void put_le16(unsigned char *p, int value)
{
    auto v = static_cast<std::uint16_t>(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

static void put_le32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::size_t encode_picture_header(PictureVariant variant, int width, int height,
                                  unsigned char *out)
{
    std::memset(out, 0, largest_header_size);
    if (variant == PictureVariant::integer) {
        put_le16(out, integer_picture_version);
        put_le16(out + 4, width);
        put_le16(out + 6, height);
        return 16;
    }
    put_le16(out, float_picture_version);
    put_le16(out + 6, width);
    put_le16(out + 8, height);
    return 10;
}

void encode_colour_map(PictureVariant variant, const ColourMap &map,
                       unsigned char out[colour_map_size])
{
    for (int i = 0; i < 256; ++i) {
        const ColourMapEntry &e = map.entry[i];
        for (int c = 0; c < 3; ++c) {
            std::uint32_t bits;
            if (variant == PictureVariant::integer)
                bits = static_cast<std::uint32_t>(e.thousandths[c]);
            else
                std::memcpy(&bits, &e.intensity[c], sizeof bits);
            put_le32(out + 12 * i + 4 * c, bits);
        }
    }
}

// Fewest bytes by dynamic programming over the row's prefixes. A repeat
// run costs 2 bytes whatever its length and a literal run 1 + its length,
// so neither greedy choice is always right ("a b b c" is cheapest as one
// literal run). cost[i] never falls as i grows, so the best repeat run
// ending at i starts as early as the equal pixels and the 128 limit allow;
// the best literal run starts where cost[j] - j is least among the last
// 128 j, kept in a window whose keys rise from front to back.
std::size_t encode_row(RowCoder &coder, const unsigned char *row, int width,
                       unsigned char *out)
{
    std::int32_t *cost = coder.cost;
    std::int16_t *window = coder.window;
    int front = 0;
    int back = 0;
    cost[0] = 0;
    window[back++] = 0;
    int same_from = 0; // the run of equal pixels ending at i - 1 starts here
    for (int i = 1; i <= width; ++i) {
        if (i >= 2 && row[i - 1] != row[i - 2])
            same_from = i - 1;
        if (window[front] < i - 128)
            ++front;
        int j = window[front];
        std::int32_t literal_cost = cost[j] - j + 1 + i;
        int k = same_from > i - 128 ? same_from : i - 128;
        std::int32_t repeat_cost = cost[k] + 2;
        if (literal_cost <= repeat_cost) {
            cost[i] = literal_cost;
            coder.from[i] = static_cast<std::int16_t>(j);
            coder.literal[i] = true;
        } else {
            cost[i] = repeat_cost;
            coder.from[i] = static_cast<std::int16_t>(k);
            coder.literal[i] = false;
        }
        std::int32_t key = cost[i] - i;
        while (back > front && cost[window[back - 1]] - window[back - 1] >= key)
            --back;
        window[back++] = static_cast<std::int16_t>(i);
    }

    // The runs come out last first: fill the row's bytes from the end.
    std::size_t at = static_cast<std::size_t>(cost[width]);
    for (int i = width; i > 0;) {
        int start = coder.from[i];
        int n = i - start;
        if (coder.literal[i]) {
            at -= static_cast<std::size_t>(n);
            std::memcpy(out + at, row + start, static_cast<std::size_t>(n));
            out[--at] = static_cast<unsigned char>(127 + n);
        } else {
            out[--at] = row[start];
            out[--at] = static_cast<unsigned char>(n - 1);
        }
        i = start;
    }
    return static_cast<std::size_t>(cost[width]);
}
