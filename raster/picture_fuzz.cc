// libFuzzer target: any bytes as a picture file, read as kvps and kvpjet
// read it (runs without row ends, then rows, each row read plain, padded,
// and as runs taken then decoded, from three inputs and compared), with
// the grey table and hex lines of kvps on top, in the widest form this CPU
// has.
#include "grey.h"
#include "hexlines.h"
#include "page.h"
#include "samples.h"
#include "picture.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

static PictureInput input;
static PictureInput padded_input;
static PictureInput runs_input;
static unsigned char runs[row_runs_room(32767)];
static ColourMap map;
static HexLines hex;
static char out[hex_room(256)];
static unsigned char row[32767];
static unsigned char padded_row[32767 + row_padding];

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (int pass = 0; pass < 2; ++pass) {
        int fd = memory_file("fuzz", data, size);
        open_picture_input(input, fd);
        PictureHeader header;
        HeaderResult r = read_picture_header(input, header, map);
        if (r.status == ReadStatus::ok && header.width > 0 && header.height > 0) {
            std::int16_t grey[256];
            for (int i = 0; i < 256; ++i) {
                const ColourMapEntry &e = map.entry[i];
                std::int32_t c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = header.variant == PictureVariant::integer
                               ? e.thousandths[k]
                               : component_to_thousandths(e.intensity[k]);
                grey[i] = grey_level(c[0], c[1], c[2]);
                (void)component_to_unit(e.thousandths[0]);
            }
            page_geometry(header.width, header.height);
            if (pass == 0) {
                static GreySamples samples;
                set_grey_samples(samples, grey, cpu_forms());
                start_hex_lines(hex, cpu_forms());
                // As kvps takes them: runs where they lie, the rest one by one.
                static unsigned char run[256];
                for (;;) {
                    std::size_t taken = take_buffered_runs(input, samples, run, sizeof run);
                    if (taken > 0) {
                        hex_encode(hex, run, taken, out);
                        continue;
                    }
                    int count;
                    if (read_run_samples(input, samples, run, count) != ReadStatus::ok)
                        break;
                    hex_encode(hex, run, static_cast<std::size_t>(count), out);
                }
                hex_finish(hex, out);
            } else {
                int padded_fd = memory_file("fuzz", data, size);
                open_picture_input(padded_input, padded_fd);
                PictureHeader same;
                read_picture_header(padded_input, same, map);
                int runs_fd = memory_file("fuzz", data, size);
                open_picture_input(runs_input, runs_fd);
                read_picture_header(runs_input, same, map);
                std::size_t width = static_cast<std::size_t>(header.width);
                for (;;) {
                    ReadStatus status = read_row(input, header.width, row);
                    if (read_padded_row(padded_input, header.width, padded_row) != status ||
                        (status == ReadStatus::ok && std::memcmp(row, padded_row, width) != 0))
                        __builtin_trap();
                    std::size_t length = 0;
                    if (take_row_runs(runs_input, header.width, runs, length) != status)
                        __builtin_trap();
                    if (status == ReadStatus::ok) {
                        decode_row_runs(runs, length, header.width, padded_row,
                                        runs_input.form);
                        if (std::memcmp(row, padded_row, width) != 0)
                            __builtin_trap();
                    }
                    if (status != ReadStatus::ok)
                        break;
                }
                ::close(runs_fd);
                ::close(padded_fd);
            }
        }
        ::close(fd);
    }
    return 0;
}
