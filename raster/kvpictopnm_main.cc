// kvpictopnm [-f picture] [-maxval N] [-plain]: a picture file as a PPM on
// standard output, top row first, the colour map applied.
#include "convert.h"
#include "help.h"
#include "picture.h"
#include "picwrite.h"
#include "pnmerror.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <netpbm/ppm.h>
}

namespace {


// Converts one picture to PPM in a fixed run of steps that share their state through these
// globals. The options set maxval and plain, the header and colour map are read, and the 256 map
// entries are turned into finished pixels once. Each row of indices is then looked up in that
// table and written. Errors end in fail, mostly with source naming the input; missing rows are
// reported only after the whole ones have been written out.
const char *source = "standard input";
unsigned maxval = 255;
bool plain = false;

PictureInput input;
PictureHeader header;
ColourMap file_map;
// The finished pixel for each index, filled by compute_colours, so that a row costs one lookup a
// pixel.
pixel colours[256];
// By map entry, whether converting it had to clamp; note_clamped_pixels looks it up by pixel
// index.
bool clamped[256];
bool some_entry_clamped = false;
bool clamping_said = false;
unsigned char indices[largest_picture_side];
pixel pnm_row[largest_picture_side];

void take_maxval(const char *text)
{
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old value would pass
    // for an error. The test on `end` refuses empty text and trailing characters, as in 12x.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > PPM_OVERALLMAXVAL)
        fail("-maxval takes a whole number from 1 to %d, not '%s'", PPM_OVERALLMAXVAL, text);
    maxval = static_cast<unsigned>(value);
}

// Returns the -f path, or null for standard input; a repeated option replaces the earlier value.
// The enumerators follow the order of the table, so the two change together, along with the count
// given to next_word. The failing cases have no break and rely on fail not returning.
const char *scan_options(int argc, char **argv)
{
    enum { option_f, option_maxval, option_plain };
    static const WordOption table[] = {{"f", true}, {"maxval", true}, {"plain", false}};
    const char *path = nullptr;
    WordScan scan;
    for (;;) {
        switch (next_word(scan, argc, argv, table, 3)) {
        case words_over: return path;
        case option_f: path = scan.value; break;
        case option_maxval: take_maxval(scan.value); break;
        case option_plain: plain = true; break;
        case operand_word: fail("unexpected word '%s' (the picture goes with -f)", scan.value);
        case ambiguous_word: fail("option %s is ambiguous", scan.word);
        case word_without_value: fail("option %s needs a value", scan.word);
        default: fail("unknown option %s", scan.word);
        }
    }
}

void open_picture(const char *path)
{
    int fd = STDIN_FILENO;
    if (path) {
        fd = ::open(path, O_RDONLY);
        if (fd < 0)
            fail("cannot open %s: %s", path, std::strerror(errno));
        // Set only once the file is open; from here on the messages name it instead of standard
        // input.
        source = path;
    }
    open_picture_input(input, fd);
}

// Every way the header and colour map can fail, in the order of the file.
void read_header()
{
    HeaderResult r = read_picture_header(input, header, file_map);
    if (r.status == ReadStatus::read_error)
        fail("error reading %s: %s", source, std::strerror(errno));
    if (r.step == HeaderStep::first_word)
        fail(r.bytes == 0 ? "%s is empty" : "%s ends inside its header", source);
    // Tested before the short header, so a short file of some other kind is reported as no picture
    // and not as cut short. The first word is known to be whole by now.
    if (!picture_version_known(header))
        fail("%s is no picture file: its first word is %d, where 16 to 20 or 1024 to 1028 "
             "would be a version",
             source, header.version);
    if (r.step == HeaderStep::header)
        fail("%s ends inside its header", source);
    if (header.width <= 0 || header.height <= 0)
        fail("%s: bad picture size %d x %d", source, header.width, header.height);
    if (r.step == HeaderStep::colour_map)
        fail("%s ends inside its colour map, at entry %d", source, r.entry);
}

void compute_colours()
{
    // Each variant's own values to samples, clamped within its own range.
    unsigned samples[256][3];
    // Of the two functions one takes integer thousandths, the other floats from 0.0 to 1.0; both
    // scale to maxval, so the options must have been read before.
    colour_map_in(
        header, file_map, samples,
        [](std::int32_t t, int i) { return thousandths_to_sample(t, maxval, clamped[i]); },
        [](float u, int i) { return unit_to_sample(u, maxval, clamped[i]); });
    for (int i = 0; i < 256; ++i) {
        const unsigned *sample = samples[i];
        PPM_ASSIGN(colours[i], sample[0], sample[1], sample[2]);
        some_entry_clamped |= clamped[i];
    }
}

// The clamping is said once, and only of entries that pixels use.
void note_clamped_pixels(int width)
{
    // With no clamped entry, or once the message is out, this saves the scan of the row. Otherwise
    // rows are searched until one uses a clamped entry.
    if (!some_entry_clamped || clamping_said)
        return;
    for (int x = 0; x < width; ++x) {
        if (clamped[indices[x]]) {
            clamping_said = true;
            std::fprintf(stderr, "%s: %s: colour map components outside %s were clamped\n",
                         program_name, source,
                         header.variant == PictureVariant::integer ? "0 to 1000"
                                                                   : "0.0 to 1.0");
            return;
        }
    }
}

// Returns the number of whole rows written; stops at the first row that
// the data does not hold whole.
int write_rows()
{
    // Static because stdout still uses the buffer after this function returns, up to the flush in
    // finish and at exit. setvbuf has to come before the first output to the stream.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    int width = header.width;
    // Promises header.height rows before any is read; if fewer follow, finish turns that into a
    // failure.
    ppm_writeppminit(stdout, width, header.height, static_cast<pixval>(maxval), plain);
    int rows = 0;
    for (; rows < header.height; ++rows) {
        ReadStatus status = read_row(input, width, indices);
        if (status == ReadStatus::read_error) {
            // Saved because the flush may change errno. The flush puts out the whole rows
            // converted so far before the message is printed.
            int error = errno;
            std::fflush(stdout);
            fail("error reading %s: %s", source, std::strerror(error));
        }
        // A row that came in only partly is dropped here, so the output never holds a partial row.
        if (status != ReadStatus::ok)
            break;
        note_clamped_pixels(width);
        for (int x = 0; x < width; ++x)
            pnm_row[x] = colours[indices[x]];
        ppm_writeppmrow(stdout, pnm_row, width, static_cast<pixval>(maxval), plain);
    }
    return rows;
}

// The flush comes first, since a failed write may not show until the buffer is emptied. Only then
// are missing rows counted: 97 written of 100 gives 3 missing, and those 97 are already out.
void finish(int rows)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("error writing output: %s", std::strerror(errno));
    if (rows < header.height)
        fail("%s is cut short: %d of its %d rows are missing", source, header.height - rows,
             header.height);
}

const char help_text[] =
    "usage: kvpictopnm [-f picture] [-maxval N] [-plain]\n"
    "Writes a picture file (either kind) as a PPM on standard output, the colour\n"
    "map applied, top row first.\n"
    "\n"
    "  -f picture   the picture file (default: standard input)\n"
    "  -maxval N    samples from 0 to N, 1 to 65535 (default 255); 1000 keeps\n"
    "               thousandths as they are\n"
    "  -plain       the plain (text) form of PPM rather than the raw one\n"
    "\n"
    "Exit status: 0 the whole image, 1 any failure (a picture cut short still\n"
    "gives its whole rows).\n";

} // namespace

int main(int argc, char **argv)
{
    program_name = start_program(argc, argv, "kvpictopnm", help_text);
    catch_netpbm_errors();
    // setjmp returns 0 at first and the program goes on; a jump to netpbm_failed comes back here
    // with a nonzero value. It must be set before the first libnetpbm call. The library is used
    // here for writing the PPM, hence the wording of the message.
    if (setjmp(netpbm_failed))
        fail("error writing output: %s", netpbm_message());

    const char *path = scan_options(argc, argv);
    open_picture(path);
    read_header();
    compute_colours();
    int rows = write_rows();
    finish(rows);
    return exit_success;
}
