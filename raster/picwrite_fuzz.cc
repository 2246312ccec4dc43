// libFuzzer target: any bytes as a picture to write, read back by the
// shared reader. The first bytes give the variant, width and height, the
// next 3072 the colour map, the rest the pixels (repeated to fill the
// rows); what the reader gives back must be what was written.
#include "picwrite.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

static RowCoder coder;
static PictureInput input;
static ColourMap map;
static ColourMap got_map;
static unsigned char row[largest_picture_side];
static unsigned char got_row[largest_picture_side];

// The pixels over and over (zeros when there are none), from `next` on.
static void fill_row(const std::uint8_t *pixels, std::size_t count, std::size_t &next, int width)
{
    for (int x = 0; x < width; ++x)
        row[x] = count ? pixels[next++ % count] : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    PictureVariant variant = data[0] & 1 ? PictureVariant::floating : PictureVariant::integer;
    int width = 1 + (data[1] | (data[2] & 0x7F) << 8) % largest_picture_side;
    int height = 1 + data[3] % 16;
    data += 4;
    size -= 4;

    map = ColourMap{};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            std::uint32_t bits = 0;
            std::size_t at = 12 * i + 4 * c;
            for (int k = 0; k < 4 && at + k < size; ++k)
                bits |= static_cast<std::uint32_t>(data[at + k]) << 8 * k;
            if (variant == PictureVariant::integer)
                std::memcpy(&map.entry[i].thousandths[c], &bits, 4);
            else
                std::memcpy(&map.entry[i].intensity[c], &bits, 4);
        }
    const std::uint8_t *pixels = size > colour_map_size ? data + colour_map_size : data;
    std::size_t pixel_count = size > colour_map_size ? size - colour_map_size : size;

    std::vector<unsigned char> file(largest_header_size + colour_map_size);
    file.resize(encode_picture_header(variant, width, height, file.data()));
    file.resize(file.size() + colour_map_size);
    encode_colour_map(variant, map, file.data() + file.size() - colour_map_size);
    std::size_t next = 0;
    for (int y = 0; y < height; ++y) {
        fill_row(pixels, pixel_count, next, width);
        std::size_t at = file.size();
        file.resize(at + coded_row_room(width));
        file.resize(at + encode_row(coder, row, width, file.data() + at));
    }

    int fd = memory_file("picwrite_fuzz", file.data(), file.size());
    open_picture_input(input, fd);
    PictureHeader header;
    if (read_picture_header(input, header, got_map).status != ReadStatus::ok ||
        header.variant != variant || header.width != width || header.height != height ||
        std::memcmp(&got_map, &map, sizeof map) != 0)
        __builtin_trap();
    next = 0;
    for (int y = 0; y < height; ++y) {
        fill_row(pixels, pixel_count, next, width);
        if (read_row(input, width, got_row) != ReadStatus::ok ||
            std::memcmp(row, got_row, static_cast<std::size_t>(width)) != 0)
            __builtin_trap();
    }
    unsigned char extra;
    if (read_picture_bytes(input, &extra, 1) != 0) // the rows end where the file does
        __builtin_trap();
    ::close(fd);
    return 0;
}
