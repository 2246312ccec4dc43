// kvpjettoppm [-cells] [-n size] [-stacked] [stream]: kvpjet's PCL stream
// as a PPM on standard output, one pixel a dot, the strips side by side as
// the picture's columns (or one below another, as on the paper); with
// -cells one pixel a dither cell. The rows wait in an unnamed scratch file,
// so a bad stream writes nothing and memory stays flat.
#include "convert.h"
#include "dither.h"
#include "help.h"
#include "input.h"
#include "jetstream.h"
#include "output.h"
#include "privatefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Side by side, kvpjet's widest picture is 2048 columns of 4 dots.
constexpr long most_side_by_side_dots = 16384;
constexpr int most_blocks = 65536;
constexpr long most_rows = 1L << 30;

struct Block {
    int dots;
    long rows;
    off_t offset; // of its first row in the scratch file
};

// One conversion: what the command line asked for, the stream's blocks and
// where their rows wait, and the image's output.
struct Conversion {
    const char *source = "standard input";
    bool cells = false;
    bool stacked = false;
    int given_size = 0;
    Block blocks[most_blocks];
    int block_count = 0;
    OutputBuffer scratch_out, out;
};

int row_bytes(const Block &b)
{
    return 3 * ((b.dots + 7) / 8);
}

// Each row's three planes go to the scratch file, one block after another.
class ScratchSink final : public JetSink {
  public:
    explicit ScratchSink(Conversion &run) : run(run) {}

    void block(int dots) override
    {
        if (run.block_count == most_blocks)
            fail("%s: more than %d raster blocks", run.source, most_blocks);
        if (!run.stacked) {
            side_by_side_ += dots;
            if (side_by_side_ > most_side_by_side_dots)
                fail("%s: the blocks side by side are more than %ld dots wide (-stacked puts "
                     "them one below another)",
                     run.source, most_side_by_side_dots);
        }
        run.blocks[run.block_count++] = {dots, 0, offset_};
    }
    void row(const unsigned char *const *planes) override
    {
        Block &b = run.blocks[run.block_count - 1];
        if (++total_rows_ > most_rows)
            fail("%s: more than %ld dot rows", run.source, most_rows);
        std::size_t bytes = static_cast<std::size_t>(row_bytes(b) / 3);
        for (int p = 0; p < 3; ++p)
            output_append(run.scratch_out, planes[p], bytes);
        ++b.rows;
        offset_ += row_bytes(b);
    }

  private:
    Conversion &run;
    long side_by_side_ = 0;
    long total_rows_ = 0;
    off_t offset_ = 0;
};

int open_scratch()
{
    const char *dir;
    int fd = open_temporary_scratch("kvpjettoppm", &dir);
    if (fd < 0)
        fail("no scratch file in %s: %s", dir, std::strerror(errno));
    return fd;
}

void read_back(int fd, unsigned char *to, std::size_t size, off_t at)
{
    if (!read_whole_at(fd, to, size, at))
        fail("error reading the scratch file: %s", errno ? std::strerror(errno) : "cut short");
}

void put(Conversion &run, const void *bytes, std::size_t size)
{
    if (!output_append(run.out, bytes, size))
        fail("error writing output: %s", std::strerror(errno));
}

// ---- the dither size of -cells --------------------------------------------

unsigned char dot(const unsigned char *plane, int x)
{
    return (plane[x / 8] >> (7 - x % 8)) & 1u;
}

// The n dots from x of a plane row, the first the highest bit.
unsigned cell_row(const unsigned char *plane, int x, int n)
{
    unsigned bits = 0;
    for (int j = 0; j < n; ++j)
        bits = bits << 1 | dot(plane, x + j);
    return bits;
}

// Whether every n x n cell of every block, plane by plane, is one that the
// dither of size n draws for some level.
bool cells_of_size(const Conversion &run, int fd, int n)
{
    static DitherState dither;
    if (!select_dither(dither, n))
        return false;
    static unsigned char rows[4][3 * jet_row_bytes];
    for (int b = 0; b < run.block_count; ++b) {
        const Block &block = run.blocks[b];
        if (block.dots % n != 0 || block.rows % n != 0)
            return false;
        int size = row_bytes(block), plane_bytes = size / 3;
        for (long y = 0; y < block.rows; y += n) {
            for (int r = 0; r < n; ++r)
                read_back(fd, rows[r], static_cast<std::size_t>(size),
                          block.offset + (y + r) * size);
            for (int p = 0; p < 3; ++p) {
                for (int x = 0; x < block.dots; x += n) {
                    bool fits = false;
                    for (int level = 0; level <= n * n && !fits; ++level) {
                        fits = true;
                        for (int r = 0; r < n && fits; ++r)
                            fits = cell_row(rows[r] + p * plane_bytes, x, n) ==
                                   dither.cell_row_bits[r][level];
                    }
                    if (!fits)
                        return false;
                }
            }
        }
    }
    return true;
}

// Every cell of 4 is four cells of 2 (each quarter of the table keeps the
// order of the table of 2), so a stream printed at 4 fits 2 as well, and
// 4 is taken; one printed at 2 fits 4 only where its picture comes in
// 2 x 2 blocks of (nearly) one colour, and then comes out at half size.
int dither_size(const Conversion &run, int fd)
{
    if (run.given_size != 0)
        return run.given_size;
    bool fits[5] = {};
    for (int n = 2; n <= 4; ++n)
        fits[n] = cells_of_size(run, fd, n);
    if (fits[2] && fits[4] && !fits[3])
        return 4;
    int count = fits[2] + fits[3] + fits[4];
    if (count == 0)
        fail("%s: the dots are no dither cells of 2, 3 or 4 dots a side; -n takes them as "
             "cells of a size all the same",
             run.source);
    if (count > 1)
        fail("%s: the dots fit dither cells of %s dots a side; say which with -n", run.source,
             count == 3 ? "2, 3 and 4" : fits[2] ? "2 and 3" : "3 and 4");
    return fits[2] ? 2 : fits[3] ? 3 : 4;
}

// ---- writing the image ------------------------------------------------------------

// One row of dots of a block as RGB, eight dots (a byte of each plane) at
// a time.
void put_dots(unsigned char *line, const unsigned char *row, const Block &b)
{
    static unsigned char spread[256][8]; // a byte's dots as 0 or 255, first dot first
    if (spread[255][0] == 0)
        for (int v = 0; v < 256; ++v)
            for (int x = 0; x < 8; ++x)
                spread[v][x] = (v >> (7 - x)) & 1 ? 255 : 0;
    int plane_bytes = row_bytes(b) / 3;
    const unsigned char *r = row, *g = row + plane_bytes, *bl = row + 2 * plane_bytes;
    for (int i = 0; i < plane_bytes; ++i) {
        const unsigned char *sr = spread[r[i]], *sg = spread[g[i]], *sb = spread[bl[i]];
        unsigned char *to = line + 24 * i;
        int dots = std::min(8, b.dots - 8 * i);
        for (int x = 0; x < dots; ++x) {
            to[3 * x] = sr[x];
            to[3 * x + 1] = sg[x];
            to[3 * x + 2] = sb[x];
        }
    }
}

// n rows of dots of a block as one row of cells: each sample the share of
// the cell's dots lit in its plane.
void put_cells(unsigned char *line, const unsigned char *rows, const Block &b, int n)
{
    int plane_bytes = row_bytes(b) / 3;
    int n2 = n * n;
    for (int k = 0; k < b.dots / n; ++k) {
        for (int p = 0; p < 3; ++p) {
            int lit = 0;
            for (int r = 0; r < n; ++r) {
                const unsigned char *plane = rows + r * row_bytes(b) + p * plane_bytes;
                for (int j = 0; j < n; ++j)
                    lit += dot(plane, k * n + j);
            }
            line[3 * k + p] = static_cast<unsigned char>((lit * 510 + n2) / (2 * n2));
        }
    }
}

// Rows y to y + n - 1 of the block (n is 1 for dots) as one row of the
// image, from `at`.
void render_rows(const Conversion &run, int fd, unsigned char *at, const Block &block, long y,
                 int n)
{
    static unsigned char rows[4 * 3 * jet_row_bytes];
    std::size_t size = static_cast<std::size_t>(row_bytes(block));
    read_back(fd, rows, size * static_cast<std::size_t>(n),
              block.offset + y * static_cast<off_t>(size));
    if (run.cells)
        put_cells(at, rows, block, n);
    else
        put_dots(at, rows, block);
}

void write_image(Conversion &run, int fd)
{
    int n = run.cells ? dither_size(run, fd) : 1;
    long width = 0, height = 0;
    for (int b = 0; b < run.block_count; ++b) {
        const Block &block = run.blocks[b];
        if (run.cells && (block.dots % n != 0 || block.rows % n != 0))
            fail("%s: block %d of %d x %ld dots is no whole number of %d x %d cells", run.source,
                 b + 1, block.dots, block.rows, n, n);
        if (run.stacked) {
            width = std::max<long>(width, block.dots);
            height += block.rows;
        } else {
            if (block.rows != run.blocks[0].rows)
                fail("%s: block %d has %ld dot rows, block 1 %ld: strips of one picture have "
                     "the same (-stacked puts them one below another)",
                     run.source, b + 1, block.rows, run.blocks[0].rows);
            width += block.dots;
            height = block.rows;
        }
    }
    width /= n, height /= n;
    if (width == 0 || height == 0)
        fail("%s: the raster blocks hold no dots", run.source);

    static unsigned char line[3 * most_side_by_side_dots];
    char head[64];
    int len = std::snprintf(head, sizeof head, "P6\n%ld %ld\n255\n", width, height);
    put(run, head, static_cast<std::size_t>(len));
    if (run.stacked) {
        for (int b = 0; b < run.block_count; ++b) {
            const Block &block = run.blocks[b];
            std::memset(line, 255, static_cast<std::size_t>(3 * width)); // paper without dots
            for (long y = 0; y < block.rows; y += n) {
                render_rows(run, fd, line, block, y, n);
                put(run, line, static_cast<std::size_t>(3 * width));
            }
        }
    } else {
        for (long y = 0; y < run.blocks[0].rows; y += n) {
            unsigned char *at = line;
            for (int b = 0; b < run.block_count; ++b) {
                render_rows(run, fd, at, run.blocks[b], y, n);
                at += 3 * (run.blocks[b].dots / n);
            }
            put(run, line, static_cast<std::size_t>(3 * width));
        }
    }
    if (!output_flush(run.out))
        fail("error writing output: %s", std::strerror(errno));
}

// ---- the command line ---------------------------------------------------------

void take_size(Conversion &run, const char *text)
{
    if (std::strcmp(text, "2") == 0 || std::strcmp(text, "3") == 0 || std::strcmp(text, "4") == 0)
        run.given_size = text[0] - '0';
    else
        fail("-n takes the dither size, 2, 3 or 4, not '%s'", text);
}

const char *scan_options(Conversion &run, int argc, char **argv)
{
    enum { option_cells, option_n, option_stacked };
    static const WordOption table[] = {{"cells", false}, {"n", true}, {"stacked", false}};
    const char *path = nullptr;
    WordScan scan;
    for (;;) {
        switch (next_word(scan, argc, argv, table, 3)) {
        case words_over: return path;
        case option_cells: run.cells = true; break;
        case option_n: take_size(run, scan.value); break;
        case option_stacked: run.stacked = true; break;
        case operand_word:
            if (path)
                fail("one stream at a time: '%s' and '%s'", path, scan.value);
            path = scan.value;
            break;
        case ambiguous_word: fail("option %s is ambiguous", scan.word);
        case word_without_value: fail("option %s needs a value", scan.word);
        default: fail("unknown option %s", scan.word);
        }
    }
}

int open_stream(Conversion &run, const char *path)
{
    if (!path)
        return STDIN_FILENO;
    run.source = path;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        fail("cannot open %s: %s", path, std::strerror(errno));
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        fail("%s is a directory", path);
    return fd;
}

const char help_text[] =
    "usage: kvpjettoppm [-cells] [-n size] [-stacked] [stream]\n"
    "Writes kvpjet's colour raster stream (a file, or standard input) as a PPM on\n"
    "standard output: one pixel a dot, each plane's dot a colour at full strength,\n"
    "the strips of a wide picture side by side, the picture whole.\n"
    "\n"
    "  -cells     one pixel a dither cell, its colour the share of the cell's dots\n"
    "             lit; the cell size is found from the dots, or given with -n\n"
    "  -n size    the dither size kvpjet printed with: 2, 3 or 4\n"
    "  -stacked   the blocks one below another, as the printer puts them on paper\n"
    "\n"
    "Exit status: 0 the whole image, 1 any failure (a bad stream writes nothing).\n";

} // namespace

int main(int argc, char **argv)
{
    program_name = start_program(argc, argv, "kvpjettoppm", help_text);

    // Static: the blocks' table is big, and it is the process's for its life.
    static Conversion run;
    const char *path = scan_options(run, argc, argv);
    int in = open_stream(run, path);
    int scratch = open_scratch();
    run.scratch_out.fd = scratch;
    ScratchSink sink(run);
    JetError error;
    if (!read_jet_stream(in, sink, error)) {
        if (error.read_error)
            fail("error reading %s: %s", run.source, std::strerror(errno));
        fail("%s: %s, at byte %lld", run.source, error.what, error.offset);
    }
    if (!output_flush(run.scratch_out))
        fail("error writing the scratch file: %s", std::strerror(errno));
    run.out.fd = STDOUT_FILENO;
    write_image(run, scratch);
    return exit_success;
}
