// kvps -f filename: the picture file as a one-page PostScript document in
// grey levels on standard output.
#include "kvps.h"

#include "endrun.h"
#include "grey.h"
#include "help.h"
#include "hexlines.h"
#include "options.h"
#include "output.h"
#include "page.h"
#include "picture.h"
#include "samples.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <unistd.h>

void format_creation_date(const std::tm &when, char *text)
{
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned day = static_cast<unsigned>(when.tm_wday) % 7;
    unsigned month = static_cast<unsigned>(when.tm_mon) % 12;
    std::snprintf(text, 32, "%s %s %02d %02d:%02d:%02d %d", days[day], months[month],
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, when.tm_year + 1900);
}

const char *picture_title(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

namespace {

enum ExitStatus { exit_success = 0, exit_failure = 1 };

// Runs are gathered into whole lines of samples before they are encoded,
// so that most lines go through the encoder's fast path in one piece.
constexpr std::size_t pending_capacity = 64 * 128;
static_assert(hex_room(pending_capacity) <= OutputBuffer::capacity);

// Everything of one run, so that runs in one process start afresh. It is
// one block from malloc, not new: with the address space used up, even the
// exception of a failed new cannot be made, and the run would abort
// instead of failing.
struct PsRun {
    const char *program = "kvps";
    int fd = -1;
    PictureInput input;
    OutputBuffer out;
    ColourMap file_map;
    PictureHeader header;
    std::int32_t colour_map[256][3];
    std::int16_t grey_table[256];
    GreySamples samples;
    HexLines hex;
    unsigned char pending[pending_capacity];
    std::size_t pending_count = 0;
    std::int64_t samples_written = 0;
};

// Every end of a run lets go of what it holds here, before it ends: the
// program keeps to the C runtime, with no unwinding to do it on the way
// out, and a harness's way out then leaves nothing open.
void release_run(PsRun &run)
{
    if (run.fd >= 0)
        ::close(run.fd);
    std::free(&run);
}

[[noreturn]] void fail(PsRun &run, const char *message)
{
    if (message)
        std::fputs(message, stderr);
    release_run(run);
    end_run(exit_failure);
}

[[noreturn]] void write_failed(PsRun &run)
{
    fail(run, "Error writing to postscript file.\n");
}

const char *scan_options(const char *program, int argc, char **argv)
{
    const char *path = nullptr;
    int letter;
    while ((letter = next_option(argc, argv, "f:")) != -1) {
        if (letter != 'f') {
            std::fprintf(stderr, "%s: arg error\n", program);
            end_run(exit_failure);
        }
        path = option_argument;
    }
    if (!path) {
        std::fprintf(stderr, "usage:  %s -f filename\n", program);
        end_run(exit_failure);
    }
    return path;
}

PsRun &start_run(const char *program)
{
    void *block = std::malloc(sizeof(PsRun));
    if (!block) {
        std::fputs("Cannot allocate ram.\n", stderr);
        end_run(exit_failure);
    }
    PsRun *run = new (block) PsRun;
    run->program = program;
    run->out.fd = STDOUT_FILENO;
    return *run;
}

void open_picture(PsRun &run, const char *path)
{
    run.fd = ::open(path, O_RDONLY);
    if (run.fd < 0)
        fail(run, "Unable to open picture file.\n");
    open_picture_input(run.input, run.fd);
}

// Header failures end quietly, all but a failing first read. A file that
// ends inside its colour map ends the same way.
void read_header(PsRun &run)
{
    const PictureHeader &header = run.header;
    HeaderResult r = read_picture_header(run.input, run.header, run.file_map);
    if (r.step == HeaderStep::first_word && r.status == ReadStatus::read_error)
        fail(run, "Read error\n");
    if (r.step == HeaderStep::first_word || r.step == HeaderStep::header)
        fail(run, nullptr);
    if (!picture_version_known(header))
        fail(run, nullptr);
    if (header.width <= 0 || header.height <= 0) {
        std::fprintf(stderr, "%s: bad picture size %d x %d\n", run.program, header.width,
                     header.height);
        fail(run, nullptr);
    }
    if (r.step == HeaderStep::colour_map)
        fail(run, nullptr);
}

void compute_grey_table(PsRun &run)
{
    colour_map_thousandths(run.header, run.file_map, run.colour_map);
    for (int i = 0; i < 256; ++i) {
        const std::int32_t *colour = run.colour_map[i];
        run.grey_table[i] = grey_level(colour[0], colour[1], colour[2]);
    }
}

// A control character in a file name would end the comment line and let the
// rest of the name run as PostScript; it is shown as '?'.
void put_title(PsRun &run, const char *title)
{
    for (const char *p = title; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        char shown = c < 32 || c == 127 ? '?' : *p;
        output_append(run.out, &shown, 1);
    }
}

void write_document_head(PsRun &run, const char *path, const PageGeometry &g)
{
    std::time_t now = std::time(nullptr);
    std::tm when{};
    tzset();
    localtime_r(&now, &when);
    char date[32];
    format_creation_date(when, date);
    const PictureHeader &header = run.header;

    output_text(run.out, "%!PS-Adobe-1.0\n");
    output_text(run.out, "%%Title: ");
    put_title(run, picture_title(path));
    output_text(run.out, "\n");
    output_text(run.out, "%%Creator: Kelvane by Brennick, Inc.\n");
    output_format(run.out, "%%%%CreationDate: %s\n", date);
    output_text(run.out, "%%Pages: 1\n");
    output_text(run.out, "%%DocumentFonts:\n");
    output_format(run.out, "%%%%BoundingBox: %d %d %d %d\n", g.llx, g.lly, g.urx, g.ury);
    output_text(run.out, "%%EndComments\n");
    output_text(run.out, "%%EndProlog\n");
    output_format(run.out, "/picstr %d string def\n", header.width);
    output_text(run.out, "gsave\n");
    output_text(run.out, "/doimage {\n");
    output_format(run.out, "%d %d %d [%d 0 0 %d 0 %d]\n", header.width, header.height, 8, header.width,
                  -header.height, header.height);
    output_text(run.out, "{currentfile picstr readhexstring pop} image\n");
    output_text(run.out, "} bind def\n");
    output_format(run.out, "%d %d translate\n", g.translate_x, g.translate_y);
    output_format(run.out, "%d %d scale\n", g.scale_x, g.scale_y);
    if (g.turned)
        output_text(run.out, "-90 rotate\n");
    output_text(run.out, "\n");
    output_text(run.out, "doimage\n");
    if (run.out.failed)
        write_failed(run);
}

// Makes room in the output buffer for `size` more bytes.
void reserve_output(PsRun &run, std::size_t size)
{
    if (OutputBuffer::capacity - run.out.length < size && !output_flush(run.out))
        write_failed(run);
}

long picture_pixels(const PsRun &run)
{
    return static_cast<long>(run.header.width) * run.header.height;
}

// The image operator takes exactly W x H samples and reads whatever
// follows them as program text, so samples past W x H are dropped.
void encode_pending(PsRun &run)
{
    std::size_t count = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(run.pending_count),
                               std::int64_t{picture_pixels(run)} - run.samples_written));
    OutputBuffer &out = run.out;
    reserve_output(run, hex_room(count));
    out.length += hex_encode(run.hex, run.pending, count, out.data + out.length);
    run.samples_written += static_cast<std::int64_t>(count);
    run.pending_count = 0;
}

// The image operator reads exactly W x H samples: short of them, it would
// read the document's tail as hex and the page would never print. The
// missing pixels print white.
constexpr unsigned char white_sample = 0xFF;

void write_white_samples(PsRun &run, long count)
{
    while (count > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<long>(count, pending_capacity));
        std::memset(run.pending, white_sample, n);
        run.pending_count = n;
        encode_pending(run);
        count -= static_cast<long>(n);
    }
}

// Every pixel of every run is one sample; row ends play no part. Runs are
// read straight into the pending samples, as samples, until there are
// W x H of them; the rest of the file is not read. Returns how many
// pixels short of W x H the data ended.
long write_pixel_data(PsRun &run)
{
    CpuForms form = cpu_forms();
    set_grey_samples(run.samples, run.grey_table, form);
    start_hex_lines(run.hex, form);
    const std::int64_t pixels = picture_pixels(run);
    for (;;) {
        if (run.samples_written + static_cast<std::int64_t>(run.pending_count) >= pixels)
            break;
        if (pending_capacity - run.pending_count < sizeof ::Run::pixels)
            encode_pending(run);
        std::size_t taken = take_buffered_runs(run.input, run.samples,
                                               run.pending + run.pending_count,
                                               pending_capacity - run.pending_count);
        run.pending_count += taken;
        if (taken > 0)
            continue;
        int count;
        ReadStatus status =
            read_run_samples(run.input, run.samples, run.pending + run.pending_count, count);
        if (status == ReadStatus::read_error) {
            encode_pending(run);
            output_flush(run.out);
            fail(run, "Error reading picture file.\n");
        }
        run.pending_count += static_cast<std::size_t>(count);
        if (status != ReadStatus::ok)
            break;
    }
    encode_pending(run);
    long missing = static_cast<long>(pixels - run.samples_written);
    write_white_samples(run, missing);
    OutputBuffer &out = run.out;
    reserve_output(run, 1);
    out.length += hex_finish(run.hex, out.data + out.length);
    return missing;
}

void write_document_tail(PsRun &run)
{
    output_text(run.out, "\n");
    output_text(run.out, "grestore\n");
    output_text(run.out, "/#copies 1 def\n");
    output_text(run.out, "showpage\n");
    output_text(run.out, "%%trailer\n");
    if (!output_flush(run.out))
        write_failed(run);
}

const char help_text[] =
    "usage: kvps -f filename\n"
    "Writes a picture file as a one-page PostScript document in grey levels,\n"
    "on standard output.\n"
    "\n"
    "  -f filename   the picture file\n"
    "\n"
    "Exit status: 0 a complete document, 1 any failure.\n";

} // namespace

int kvps_main(int argc, char **argv)
{
    const char *program = start_program(argc, argv, "kvps", help_text);

    const char *path = scan_options(program, argc, argv);
    PsRun &run = start_run(program);
    open_picture(run, path);
    read_header(run);
    compute_grey_table(run);
    PageGeometry geometry = page_geometry(run.header.width, run.header.height);
    write_document_head(run, path, geometry);
    long missing = write_pixel_data(run);
    write_document_tail(run);
    long pixels = picture_pixels(run);
    release_run(run);
    if (missing > 0) {
        std::fprintf(stderr, "%s: picture file cut short: %ld of %ld pixels missing\n",
                     program, missing, pixels);
        return exit_failure;
    }
    return exit_success;
}
