// libFuzzer target: any bytes as a picture file, through the whole of
// kvps (its document to /dev/null, a run that ends early thrown back here),
// and read as kvpjet reads it: rows, each row read plain, padded, and as
// runs taken then decoded, from three inputs and compared, in the widest
// form this CPU has.
#include "endrun.h"
#include "kvps.h"
#include "options.h"
#include "page.h"
#include "picture.h"
#include "fuzzing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static PictureInput input;
static PictureInput padded_input;
static PictureInput runs_input;
static unsigned char runs[row_runs_room(32767)];
static ColourMap map;
static unsigned char row[32767];
static unsigned char padded_row[32767 + row_padding];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_standard_output();
    end_run_hook = throw_run_end;
    return 0;
}

static void run_kvps(int fd)
{
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    char program[] = "kvps", f[] = "-f";
    char *argv[] = {program, f, name, nullptr};
    option_index = 1;
    try {
        kvps_main(3, argv);
    } catch (const RunEnded &) {
    }
}

// kvps writes every pixel the data leaves out as white: a big picture with
// little data costs seconds of hex that tell nothing new.
constexpr long most_kvps_pixels = 1L << 22;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    int fd = memory_file("fuzz", data, size);
    open_picture_input(input, fd);
    PictureHeader header;
    HeaderResult r = read_picture_header(input, header, map);
    if (static_cast<long>(header.width) * header.height <= most_kvps_pixels)
        run_kvps(fd);
    if (r.status == ReadStatus::ok && header.width > 0 && header.height > 0) {
        page_geometry(header.width, header.height);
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
            if (take_one_row_runs(runs_input, header.width, runs, length) != status)
                __builtin_trap();
            if (status == ReadStatus::ok) {
                decode_row_runs(runs, length, header.width, padded_row, runs_input.form);
                if (std::memcmp(row, padded_row, width) != 0)
                    __builtin_trap();
            }
            if (status != ReadStatus::ok)
                break;
        }
        ::close(runs_fd);
        ::close(padded_fd);
    }
    ::close(fd);
    return 0;
}
