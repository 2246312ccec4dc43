// kvps -f filename: the picture file as a one-page PostScript document in
// grey levels on standard output.
#include "kvps.h"

#include "grey.h"
#include "help.h"
#include "hexlines.h"
#include "options.h"
#include "output.h"
#include "page.h"
#include "picture.h"
#include "samples.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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

const char *program = "kvps";
PictureInput input;
OutputBuffer out;
ColourMap file_map;
PictureHeader header;
std::int32_t (*colour_map)[3];
std::int16_t grey_table[256];
GreySamples samples;
HexLines hex;

[[noreturn]] void fail(const char *message)
{
    if (message)
        std::fputs(message, stderr);
    std::exit(exit_failure);
}

[[noreturn]] void write_failed()
{
    fail("Error writing to postscript file.\n");
}

const char *scan_options(int argc, char **argv)
{
    const char *path = nullptr;
    int letter;
    while ((letter = next_option(argc, argv, "f:")) != -1) {
        if (letter != 'f') {
            std::fprintf(stderr, "%s: arg error\n", program);
            std::exit(exit_failure);
        }
        path = option_argument;
    }
    if (!path) {
        std::fprintf(stderr, "usage:  %s -f filename\n", program);
        std::exit(exit_failure);
    }
    return path;
}

// malloc, not new: with the address space used up, even the exception of a
// failed new cannot be made, and the run would abort instead of failing.
void allocate_colour_map()
{
    colour_map = static_cast<std::int32_t(*)[3]>(std::malloc(256 * sizeof *colour_map));
    if (!colour_map)
        fail("Cannot allocate ram.\n");
}

int open_picture(const char *path)
{
    int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        fail("Unable to open picture file.\n");
    open_picture_input(input, fd);
    return fd;
}

bool version_in_range()
{
    if (header.variant == PictureVariant::integer)
        return header.version >= 16 && header.version <= 20;
    return header.version >= 1024 && header.version <= 1028;
}

// Header failures end quietly, all but a failing first read. A file that
// ends inside its colour map ends the same way.
void read_header()
{
    HeaderResult r = read_picture_header(input, header, file_map);
    if (r.step == HeaderStep::first_word && r.status == ReadStatus::read_error)
        fail("Read error\n");
    if (r.step == HeaderStep::first_word || r.step == HeaderStep::header)
        fail(nullptr);
    if (!version_in_range())
        fail(nullptr);
    if (header.width <= 0 || header.height <= 0) {
        std::fprintf(stderr, "%s: bad picture size %d x %d.\n", program, header.width,
                     header.height);
        std::exit(exit_failure);
    }
    if (r.step == HeaderStep::colour_map)
        fail(nullptr);
}

void compute_grey_table()
{
    for (int i = 0; i < 256; ++i) {
        const ColourMapEntry &e = file_map.entry[i];
        for (int c = 0; c < 3; ++c)
            colour_map[i][c] = header.variant == PictureVariant::integer
                                   ? e.thousandths[c]
                                   : component_to_thousandths(e.intensity[c]);
        grey_table[i] = grey_level(colour_map[i][0], colour_map[i][1], colour_map[i][2]);
    }
}

void put(const char *text)
{
    output_append(out, text, std::strlen(text));
}

void put_line(const char *format, ...)
{
    char line[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        output_append(out, line, static_cast<std::size_t>(n));
}

// A control character in a file name would end the comment line and let the
// rest of the name run as PostScript; it is shown as '?'.
void put_title(const char *title)
{
    for (const char *p = title; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        char shown = c < 32 || c == 127 ? '?' : *p;
        output_append(out, &shown, 1);
    }
}

void write_document_head(const char *path, const PageGeometry &g)
{
    std::time_t now = std::time(nullptr);
    std::tm when{};
    tzset();
    localtime_r(&now, &when);
    char date[32];
    format_creation_date(when, date);

    put("%!PS-Adobe-1.0\n");
    put("%%Title: ");
    put_title(picture_title(path));
    put("\n");
    put("%%Creator: Kelvane by Brennick, Inc.\n");
    put_line("%%%%CreationDate: %s\n", date);
    put("%%Pages: 1\n");
    put("%%DocumentFonts:\n");
    put_line("%%%%BoundingBox: %d %d %d %d\n", g.llx, g.lly, g.urx, g.ury);
    put("%%EndComments\n");
    put("%%EndProlog\n");
    put_line("/picstr %d string def\n", header.width);
    put("gsave\n");
    put("/doimage {\n");
    put_line("%d %d %d [%d 0 0 %d 0 %d]\n", header.width, header.height, 8, header.width,
             -header.height, header.height);
    put("{currentfile picstr readhexstring pop} image\n");
    put("} bind def\n");
    put_line("%d %d translate\n", g.translate_x, g.translate_y);
    put_line("%d %d scale\n", g.scale_x, g.scale_y);
    if (g.turned)
        put("-90 rotate\n");
    put("\n");
    put("doimage\n");
    if (out.failed)
        write_failed();
}

// Makes room in the output buffer for `size` more bytes.
void reserve_output(std::size_t size)
{
    if (OutputBuffer::capacity - out.length < size && !output_flush(out))
        write_failed();
}

// Runs are gathered into whole lines of samples before they are encoded,
// so that most lines go through the encoder's fast path in one piece.
constexpr std::size_t pending_capacity = 64 * 128;
unsigned char pending[pending_capacity];
static_assert(hex_room(pending_capacity) <= OutputBuffer::capacity);
std::size_t pending_count = 0;
std::int64_t samples_written = 0;

long picture_pixels()
{
    return static_cast<long>(header.width) * header.height;
}

// The image operator takes exactly W x H samples and reads whatever
// follows them as program text, so samples past W x H are dropped.
void encode_pending()
{
    std::size_t count = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(pending_count),
                               std::int64_t{picture_pixels()} - samples_written));
    reserve_output(hex_room(count));
    out.length += hex_encode(hex, pending, count, out.data + out.length);
    samples_written += static_cast<std::int64_t>(count);
    pending_count = 0;
}

// The image operator reads exactly W x H samples: short of them, it would
// read the document's tail as hex and the page would never print. The
// missing pixels print white.
constexpr unsigned char white_sample = 0xFF;

void write_white_samples(long count)
{
    while (count > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<long>(count, pending_capacity));
        std::memset(pending, white_sample, n);
        pending_count = n;
        encode_pending();
        count -= static_cast<long>(n);
    }
}

// Every pixel of every run is one sample; row ends play no part. Runs are
// read straight into the pending samples, as samples, until there are
// W x H of them; the rest of the file is not read. Returns how many
// pixels short of W x H the data ended.
long write_pixel_data()
{
    CpuForms form = cpu_forms();
    set_grey_samples(samples, grey_table, form);
    start_hex_lines(hex, form);
    for (;;) {
        if (samples_written + static_cast<std::int64_t>(pending_count) >=
            std::int64_t{picture_pixels()})
            break;
        if (pending_capacity - pending_count < sizeof ::Run::pixels)
            encode_pending();
        std::size_t taken = take_buffered_runs(input, samples, pending + pending_count,
                                               pending_capacity - pending_count);
        pending_count += taken;
        if (taken > 0)
            continue;
        int count;
        ReadStatus status = read_run_samples(input, samples, pending + pending_count, count);
        if (status == ReadStatus::read_error) {
            encode_pending();
            output_flush(out);
            fail("Error reading picture file.\n");
        }
        pending_count += static_cast<std::size_t>(count);
        if (status != ReadStatus::ok)
            break;
    }
    encode_pending();
    long missing = static_cast<long>(picture_pixels() - samples_written);
    write_white_samples(missing);
    reserve_output(1);
    out.length += hex_finish(hex, out.data + out.length);
    return missing;
}

void write_document_tail()
{
    put("\n");
    put("grestore\n");
    put("/#copies 1 def\n");
    put("showpage\n");
    put("%%trailer\n");
    if (!output_flush(out))
        write_failed();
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
    answer_help_or_version(argc, argv, "kvps", help_text);
    if (argc > 0 && argv[0])
        program = argv[0];
    ignore_broken_pipe();
    ignore_file_size_limit();
    out.fd = STDOUT_FILENO;

    const char *path = scan_options(argc, argv);
    allocate_colour_map();
    int fd = open_picture(path);
    read_header();
    compute_grey_table();
    PageGeometry geometry = page_geometry(header.width, header.height);
    write_document_head(path, geometry);
    long missing = write_pixel_data();
    write_document_tail();
    ::close(fd);
    std::free(colour_map);
    if (missing > 0) {
        std::fprintf(stderr, "Picture file cut short: %ld of %ld pixels missing.\n", missing,
                     picture_pixels());
        return exit_failure;
    }
    return exit_success;
}
