// pnmtokvpic [-float] [pnm-file]: a PBM, PGM or PPM as a picture file on
// standard output, its colours in the colour map in order of appearance.
//
// The colour map comes before the pixels, and is known only when the last
// row has been read; the coded rows wait in memory up to one buffer, and
// beyond that in an unnamed temporary file, so that memory stays the same
// whatever the height. Nothing reaches standard output before the whole
// image has been read and found good.
#include "convert.h"
#include "help.h"
#include "output.h"
#include "picwrite.h"
#include "pnmerror.h"
#include "privatefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <netpbm/pnm.h>
}

namespace {


const char *source = "standard input";
PictureVariant variant = PictureVariant::integer;

FILE *pnm = stdin;
int width, height, format;
xelval maxval;
xel *pnm_row;
// One byte a pixel is enough, as a palette index stays below 256.
unsigned char indices[largest_picture_side];
unsigned char coded[coded_row_room(largest_picture_side)];
RowCoder coder;
Palette palette;
OutputBuffer spool; // its fd is opened when the rows outgrow the buffer
OutputBuffer out;

const char *scan_options(int argc, char **argv)
{
    // option_float is 0, the place of its entry in the table; the two must stay in step.
    enum { option_float };
    static const WordOption table[] = {{"float", false}};
    const char *path = nullptr;
    WordScan scan;
    for (;;) {
        switch (next_word(scan, argc, argv, table, 1)) {
        case words_over: return path;
        case option_float: variant = PictureVariant::floating; break;
        case operand_word:
            if (path)
                fail("one image at a time: '%s' after '%s'", scan.value, path);
            path = scan.value;
            break;
        // There is no break here or after the next fail: the code relies on fail not returning.
        case ambiguous_word: fail("option %s is ambiguous", scan.word);
        default: fail("unknown option %s", scan.word);
        }
    }
}

// Without a path, or with "-", pnm and source keep their initial values for standard input.
void open_pnm(const char *path)
{
    if (!path || std::strcmp(path, "-") == 0)
        return;
    pnm = std::fopen(path, "rb");
    if (!pnm)
        fail("cannot open %s: %s", path, std::strerror(errno));
    source = path;
}

// Sized before netpbm allocates a row: its reader takes any width.
void read_pnm_head()
{
    pnm_readpnminit(pnm, &width, &height, &maxval, &format);
    // The height is checked as well as the width, although no array depends on it: the header
    // keeps 16 bits a side, so a height of 65537 would be stored as 1.
    if (width < 1 || height < 1 || width > largest_picture_side ||
        height > largest_picture_side)
        fail("%s is %d x %d: a picture holds 1 to %d pixels each way", source, width, height,
             largest_picture_side);
    pnm_row = pnm_allocrow(static_cast<unsigned>(width));
}

// An empty TMPDIR counts as unset.
const char *temporary_directory()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file without a name, so that no way of ending the run leaves it behind.
void open_spool_file()
{
    const char *dir = temporary_directory();
    int held = hold_directory(dir);
    PrivateNames names;
    std::snprintf(names.prefix, sizeof names.prefix, "pnmtokvpic.%d.",
                  static_cast<int>(::getpid()));
    int fd = held >= 0 ? open_scratch_file(held, names) : -1;
    int error = errno;
    if (held >= 0)
        ::close(held);
    if (fd < 0)
        fail("cannot make a temporary file in %s: %s", dir, std::strerror(error));
    spool.fd = fd;
}

// The file must be open before an append that does not fit, because a buffer with fd -1 has
// nowhere to flush. With 10 bytes free, a row of 10 stays in memory and a row of 11 opens the
// file. After that the first test is false and appends go straight on.
void spool_append(const unsigned char *bytes, std::size_t size)
{
    if (spool.fd < 0 && OutputBuffer::capacity - spool.length < size)
        open_spool_file();
    if (!output_append(spool, bytes, size))
        fail("error writing the temporary file: %s", std::strerror(errno));
}

void index_row(int y)
{
    // For PBM and PGM netpbm keeps a single sample in the xel, so that one value stands for red,
    // green and blue; reading the other members would give undefined colours.
    bool grey = PNM_FORMAT_TYPE(format) != PPM_TYPE;
    for (int x = 0; x < width; ++x) {
        const xel &p = pnm_row[x];
        int index = grey ? palette_index(palette, PNM_GET1(p), PNM_GET1(p), PNM_GET1(p))
                         : palette_index(palette, PPM_GETR(p), PPM_GETG(p), PPM_GETB(p));
        // A negative index means the palette is full and this colour is not in it. Row and column
        // in the message count from 0.
        if (index < 0)
            fail("%s has more than 256 colours (the 257th at row %d, column %d); "
                 "reduce them first, for example with pnmquant 256",
                 source, y, x);
        indices[x] = static_cast<unsigned char>(index);
    }
}

void code_rows()
{
    // The same three row buffers serve each row, so a coded row must be spooled before the next is
    // read. The palette carries over between rows and is complete only when the loop ends.
    for (int y = 0; y < height; ++y) {
        pnm_readpnmrow(pnm, pnm_row, width, maxval, format);
        index_row(y);
        std::size_t n = encode_row(coder, indices, width, coded);
        spool_append(coded, n);
    }
}

void write_colour_map_entries(ColourMap &map)
{
    // The palette holds samples as read, and they are scaled by maxval only here. Two colours that
    // scale to the same value thus keep separate entries, and the indices already coded stay
    // right.
    for (int i = 0; i < palette.count; ++i) {
        ColourMapEntry &e = map.entry[i];
        for (int c = 0; c < 3; ++c) {
            if (variant == PictureVariant::integer)
                e.thousandths[c] = sample_to_thousandths(palette.colour[i][c], maxval);
            else
                e.intensity[c] = sample_to_unit(palette.colour[i][c], maxval);
        }
    }
}

void put(const void *bytes, std::size_t size)
{
    if (!output_append(out, bytes, size))
        fail("error writing output: %s", std::strerror(errno));
}

void write_picture()
{
    unsigned char head[largest_header_size];
    put(head, encode_picture_header(variant, width, height, head));
    static ColourMap map; // the unused entries stay black
    write_colour_map_entries(map);
    static unsigned char map_bytes[colour_map_size];
    encode_colour_map(variant, map, map_bytes);
    put(map_bytes, sizeof map_bytes);

    if (spool.fd < 0) {
        put(spool.data, spool.length);
    } else {
        if (!output_flush(spool) || ::lseek(spool.fd, 0, SEEK_SET) != 0)
            fail("error writing the temporary file: %s", std::strerror(errno));
        CopyEnd end = output_copy(out, spool.fd);
        if (end == CopyEnd::read_failed)
            fail("error reading the temporary file: %s", std::strerror(errno));
        if (end == CopyEnd::write_failed)
            fail("error writing output: %s", std::strerror(errno));
    }
    if (!output_flush(out))
        fail("error writing output: %s", std::strerror(errno));
}

const char help_text[] =
    "usage: pnmtokvpic [-float] [pnm-file]\n"
    "Writes a PBM, PGM or PPM image (standard input without a file) as a picture\n"
    "file on standard output: the colour map holds the image's colours in order\n"
    "of appearance, at most 256.\n"
    "\n"
    "  -float   the float kind of picture (version 1024) rather than the one in\n"
    "           thousandths (version 16)\n"
    "\n"
    "Exit status: 0 a whole picture, 1 any failure (then nothing is written).\n";

} // namespace

int main(int argc, char **argv)
{
    program_name = start_program(argc, argv, "pnmtokvpic", help_text);
    catch_netpbm_errors();
    if (setjmp(netpbm_failed))
        fail("%s: %s", source, netpbm_message());
    out.fd = STDOUT_FILENO;
    spool.fd = -1;

    const char *path = scan_options(argc, argv);
    open_pnm(path);
    read_pnm_head();
    code_rows();
    write_picture();
    return exit_success;
}
