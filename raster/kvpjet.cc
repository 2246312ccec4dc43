// kvpjet: prints a picture file as PCL raster graphics on a three-plane
// colour printer at 180 dots per inch, each pixel an n x n dither cell.
//
// The printer line holds 1440 dots, so 1440 / n columns make one raster
// block. The columns right of the first block wait in scratch files while
// the picture is read (once, from the top) and are printed afterwards, each
// strip as a block of its own.
//
// Stream: per block
//   ESC*t180R LF  ESC*r3U LF  ESC*r<dots>S LF  ESC*r0A LF  ESC*b0M LF
//   per dot row: ESC*b<bytes>V <red>  ESC*b<bytes>V <green>  ESC*b<bytes>W <blue>
//   ESC*r0B LF  ESC*r1U LF
// with <bytes> = dots / 8 + 1.

#include "kvpjet.h"

#include "dither.h"
#include "help.h"
#include "options.h"
#include "output.h"
#include "picture.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;     // bad option, dither size or picture size
constexpr int exit_failure = -1;  // a file cannot be opened, read or written; no memory

constexpr int max_row_pixels = 2048;
constexpr int scratch_buffer_size = 1 << 16;

// A scratch strip: its columns of every row, one colour map index a pixel,
// in a file without a name. Every pixel's colour comes from the map, so the
// index is all the strip needs to keep. The buffer gathers rows for the
// file and takes them back in blocks, rendered where they land.
struct ScratchStrip {
    int fd;
    unsigned char *buffer;
    std::size_t length; // bytes held
    int columns;
};

struct Settings {
    int input_fd = 0;
    int dither_size = 3;
    const char *scratch_directory = "/tmp";
    long verbosity = 0; // taken and ignored
};

const char *program_name = "kvpjet";
Settings settings;
PictureInput input;
OutputBuffer output;
PictureHeader header;
ColourMap file_map;
float colour_map[256][3];
unsigned char pixel_row[max_row_pixels + row_padding];
ScratchStrip *strip_table = nullptr;
int strip_count = 0;
int strip_width = 0;
int next_scratch_number = 0;

[[noreturn]] void report_failure(const char *operation)
{
    std::fprintf(stderr, "%s: %s error\n", program_name, operation);
    end_run(exit_failure);
}

[[noreturn]] void write_error()
{
    std::fprintf(stderr, "%s: write error\n", program_name);
    end_run(exit_failure);
}

// atoi's reading (blanks, a sign, digits, then anything), held to int so
// that an overlong number cannot wrap round to a valid one.
long decimal_value(const char *text)
{
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

void scan_options(int argc, char **argv)
{
    int letter;
    while ((letter = next_option(argc, argv, "t:v:n:f:")) != -1) {
        switch (letter) {
        case 'f':
            settings.input_fd = open(option_argument, O_RDONLY | O_CLOEXEC);
            if (settings.input_fd < 0)
                report_failure("fopen");
            break;
        case 'n':
            settings.dither_size = static_cast<int>(decimal_value(option_argument));
            break;
        case 't':
            settings.scratch_directory = option_argument;
            break;
        case 'v':
            settings.verbosity = decimal_value(option_argument);
            break;
        default:
            std::fprintf(stderr, "%s: invalid argument '%c'\n", program_name, letter);
            end_run(exit_usage);
        }
    }
}

// Pictures come through pipes and files; a user at a terminal is told
// what the program waits for.
void note_terminal_input()
{
    if (settings.input_fd == 0 && isatty(0))
        std::fprintf(stderr, "%s: reading the picture from standard input\n", program_name);
}

// Header and colour map into the unit form. A truncated header or colour
// map is a failed read like a missing one: nothing sensible can follow it.
void read_header()
{
    open_picture_input(input, settings.input_fd);
    HeaderResult result = read_picture_header(input, header, file_map);
    if (result.status != ReadStatus::ok)
        report_failure("fread");
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            colour_map[i][c] = header.variant == PictureVariant::integer
                                   ? component_to_unit(file_map.entry[i].thousandths[c])
                                   : file_map.entry[i].intensity[c];
        }
    }
}

void check_picture_size()
{
    if (header.width <= 0 || header.height <= 0) {
        std::fprintf(stderr, "%s: bad picture size %d x %d\n", program_name, header.width,
                     header.height);
        end_run(exit_usage);
    }
    if (header.width > max_row_pixels) {
        std::fprintf(stderr, "%s: picture too wide: %d pixels, at most %d\n", program_name,
                     header.width, max_row_pixels);
        end_run(exit_usage);
    }
}

void choose_dither()
{
    if (!select_dither(settings.dither_size)) {
        std::fprintf(stderr, "%s: invalid dither value %d\n", program_name,
                     settings.dither_size);
        end_run(exit_usage);
    }
    set_dither_colours(colour_map);
}

// Where the file system has no unnamed files: an exclusive create under a
// name of our own, skipping names that are taken, removed at once. -1 when
// that fails; a name that cannot be removed is a failure too.
int create_named_scratch()
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[4096];
        int n = std::snprintf(name, sizeof name, "%s/kvps_%d_%d", settings.scratch_directory,
                              static_cast<int>(getpid()), next_scratch_number++);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof name)
            return -1;
        int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        if (unlink(name) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

// A fresh file of our own, never readable by others and without a name
// from the start: nothing planted in the directory is opened, and no way
// of ending the run leaves the file behind.
int open_scratch_file()
{
    int fd = open(settings.scratch_directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
        fd = create_named_scratch();
    if (fd < 0)
        report_failure("fopen");
    return fd;
}

void set_up_strips()
{
    strip_count = (header.width - 1) / strip_width;
    strip_table = static_cast<ScratchStrip *>(std::calloc(strip_count, sizeof *strip_table));
    if (!strip_table)
        report_failure("malloc");
    for (int i = 0; i < strip_count; ++i)
        strip_table[i].fd = -1;
    for (int i = 0; i < strip_count; ++i) {
        ScratchStrip &strip = strip_table[i];
        strip.fd = open_scratch_file();
        strip.buffer = static_cast<unsigned char *>(std::malloc(scratch_buffer_size));
        if (!strip.buffer)
            report_failure("malloc");
        strip.length = 0;
        int rest = header.width - strip_width * (i + 1);
        strip_table[i].columns = rest < strip_width ? rest : strip_width;
    }
}

void put(const void *bytes, std::size_t size)
{
    if (OutputBuffer::capacity - output.length >= size && !output.failed) {
        std::memcpy(output.data + output.length, bytes, size);
        output.length += size;
        return;
    }
    if (!output_append(output, bytes, size))
        write_error();
}

void put_text(const char *text)
{
    put(text, std::strlen(text));
}

void start_raster_block(int columns)
{
    char width[32];
    std::snprintf(width, sizeof width, "\033*r%dS\n", columns * settings.dither_size);
    put_text("\033*t180R\n");
    put_text("\033*r3U\n");
    put_text(width);
    put_text("\033*r0A\n");
    put_text("\033*b0M\n");
}

// "ESC*b<count><letter>" into `text`, which has room for 16 bytes; returns
// its length. Three of these go out for every dot row, so no printf.
std::size_t transfer_command(char *text, int count, char letter)
{
    char digits[12];
    int n = 0;
    unsigned value = static_cast<unsigned>(count);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    std::size_t length = 0;
    text[length++] = '\033';
    text[length++] = '*';
    text[length++] = 'b';
    while (n > 0)
        text[length++] = digits[--n];
    text[length++] = letter;
    return length;
}

// A pixel row's 3n plane rows and their commands, the rows rendered
// straight into the output buffer (flushed first when it lacks the room)
// and the commands put between them afterwards, over the bytes that
// rendering may leave past a row.
void print_indexed_row(const unsigned char *pixels, int columns)
{
    static int made_for = -1;
    static char commands[2][16];
    static std::size_t lengths[2];
    int n = settings.dither_size;
    int count = plane_row_send_bytes(columns * n);
    if (count != made_for) {
        lengths[0] = transfer_command(commands[0], count, 'V');
        lengths[1] = transfer_command(commands[1], count, 'W');
        made_for = count;
    }
    // Each command, of 5 bytes at least, goes where rendering may have
    // written up to 4 bytes past the row before it; past the last row
    // there is room for those 4.
    std::size_t step = lengths[0] + static_cast<std::size_t>(count);
    std::size_t size = static_cast<std::size_t>(3 * n) * step;
    if ((OutputBuffer::capacity - output.length < size + 8 || output.failed) &&
        !output_flush(output))
        write_error();
    char *base = output.data + output.length;
    unsigned char *places[3 * max_dither_size];
    for (int k = 0; k < 3 * n; ++k)
        places[k] = reinterpret_cast<unsigned char *>(base + k * step + lengths[0]);
    render_indexed_row_into(pixels, columns, places);
    for (int k = 0; k < 3 * n; ++k) {
        const char *command = commands[k % 3 == 2 ? 1 : 0];
        char *at = base + k * step;
        // Two 4-byte moves cover a command of 5 to 8 bytes.
        std::memcpy(at, command, 4);
        std::memcpy(at + lengths[0] - 4, command + lengths[0] - 4, 4);
    }
    output.length += size;
}

void end_raster_block()
{
    put_text("\033*r0B\n");
    put_text("\033*r1U\n");
    if (!output_flush(output))
        write_error();
}

// A row part that does not reach its scratch file would print the strip
// short while the run reports success, so the run ends there.
void write_failed()
{
    std::fputs("write failed\n", stderr);
    end_run(exit_failure);
}

void flush_strip(ScratchStrip &strip)
{
    if (strip.length > 0 && !write_all(strip.fd, strip.buffer, strip.length))
        write_failed();
    strip.length = 0;
}

void append_to_strips()
{
    for (int i = 0; i < strip_count; ++i) {
        ScratchStrip &strip = strip_table[i];
        std::size_t columns = static_cast<std::size_t>(strip.columns);
        if (scratch_buffer_size - strip.length < columns)
            flush_strip(strip);
        std::memcpy(strip.buffer + strip.length, pixel_row + strip_width * (i + 1), columns);
        strip.length += columns;
    }
}

// Every complete row: the first strip to the printer, the others to their
// scratch files. A read error is no end of the data: the run fails.
void print_first_strip()
{
    start_raster_block(strip_width);
    for (;;) {
        ReadStatus status = read_padded_row(input, header.width, pixel_row);
        if (status == ReadStatus::read_error)
            report_failure("fread");
        if (status != ReadStatus::ok)
            break;
        if (strip_count > 0)
            append_to_strips();
        print_indexed_row(pixel_row, strip_width);
    }
    end_raster_block();
}

// The rows come back in blocks of whole rows as far as the reads allow; a
// row split between two reads is moved to the buffer's start first.
void print_scratch_strip(ScratchStrip &strip)
{
    flush_strip(strip);
    if (lseek(strip.fd, 0, SEEK_SET) != 0)
        report_failure("fread");
    start_raster_block(strip.columns);
    std::size_t columns = static_cast<std::size_t>(strip.columns);
    std::size_t room = scratch_buffer_size / columns * columns;
    std::size_t held = 0;
    for (;;) {
        ssize_t got = read(strip.fd, strip.buffer + held, room - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            report_failure("fread");
        if (got == 0)
            break;
        held += static_cast<std::size_t>(got);
        std::size_t at = 0;
        for (; held - at >= columns; at += columns)
            print_indexed_row(strip.buffer + at, strip.columns);
        std::memmove(strip.buffer, strip.buffer + at, held - at);
        held -= at;
    }
    end_raster_block();
}

const char help_text[] =
    "usage: kvpjet [-f picture] [-n 2|3|4] [-t directory] [-v number]\n"
    "Prints a picture file as PCL raster graphics for a three-plane colour\n"
    "printer at 180 dots per inch, on standard output.\n"
    "\n"
    "  -f picture     the picture file (default: standard input)\n"
    "  -n size        dither cell of size x size dots: 2, 3 (default) or 4\n"
    "  -t directory   where the scratch strips of a wide picture go (default /tmp)\n"
    "  -v number      accepted and ignored\n"
    "\n"
    "Exit status: 0 a complete stream, 1 a bad option, dither or picture size,\n"
    "255 a file that cannot be opened, read or written, or memory short.\n";

} // namespace

void (*end_run_hook)(int status) = nullptr;

void end_run(int status)
{
    if (end_run_hook)
        end_run_hook(status);
    std::exit(status);
}

void kvpjet_reset()
{
    if (settings.input_fd > 0)
        close(settings.input_fd);
    settings = Settings{};
    for (int i = 0; i < strip_count; ++i) {
        if (strip_table[i].fd >= 0)
            close(strip_table[i].fd);
        std::free(strip_table[i].buffer);
    }
    std::free(strip_table);
    strip_table = nullptr;
    strip_count = 0;
    strip_width = 0;
    next_scratch_number = 0;
    output.length = 0;
    output.failed = false;
}

int kvpjet_main(int argc, char **argv)
{
    answer_help_or_version(argc, argv, "kvpjet", help_text);
    if (argc > 0 && argv[0])
        program_name = argv[0];
    ignore_broken_pipe();
    output.fd = 1;

    scan_options(argc, argv);
    note_terminal_input();
    read_header();
    check_picture_size();
    choose_dither();

    // A closed standard output would lend its number to the first scratch
    // file, and the stream would land there with a status of success.
    if (fcntl(1, F_GETFD) < 0)
        write_error();

    strip_width = max_plane_dots / settings.dither_size;
    if (header.width > strip_width)
        set_up_strips();
    else
        strip_width = header.width;

    print_first_strip();
    for (int i = 0; i < strip_count; ++i)
        print_scratch_strip(strip_table[i]);
    return exit_ok;
}
