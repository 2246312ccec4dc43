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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;     // bad option, dither size or picture size
constexpr int exit_failure = -1;  // a file cannot be opened, read or written; no memory

constexpr int max_row_pixels = 2048;

// A scratch strip: its columns of every row, one colour map index a pixel,
// in a file without a name. Every pixel's colour comes from the map, so the
// index is all the strip needs to keep.
struct ScratchStrip {
    int fd;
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

// Rows are rendered in jobs of whole rows, on helper threads where the
// machine has more than one processor and the picture is big enough, and
// their stream bytes written in the order the rows were read. A job does
// the whole of its rows' work: with helpers it decodes the first strip's
// rows from their runs; it cuts out the scratch strips' columns and writes
// them at the rows' place in each scratch file, or reads a scratch strip's
// rows from there; and it renders plane rows and commands into a buffer
// of its own. The main thread only splits the data into rows and writes
// the stream.
constexpr int most_threads = 8;
constexpr int ring_jobs = most_threads + 2;
constexpr int most_job_rows = 128;
constexpr std::size_t job_output_size = 1 << 17;
constexpr std::size_t job_runs_size = 1 << 17;
constexpr std::size_t job_pixel_size =
    static_cast<std::size_t>(most_job_rows) * (max_row_pixels + row_padding);
constexpr std::size_t job_scratch_size = static_cast<std::size_t>(most_job_rows) * max_row_pixels;
// Below this many pixels starting helpers costs more than they save.
constexpr long threaded_pixels = 1000000;

enum class JobFault { none, scratch_write, scratch_read };

// What a thread does its jobs in: the rows' pixels and the scratch
// strips' columns while it does one, and two buffers of stream bytes, each
// held from a job's rendering until the main thread has written them. A
// thread keeps to its own, so that they stay in its processor's cache.
struct WorkBuffers {
    unsigned char *pixels;
    unsigned char *scratch;
    char *out[2];
    std::atomic<unsigned> out_held[2];
    int next_out;
};

struct RowJob {
    // With helpers, the first strip's rows as their runs, row r's ending
    // at run_ends[r], decoded one row at a time into the pixels of the
    // thread that does the job; else the rows at `stride` in those pixels,
    // as the scratch strips' always are.
    unsigned char *runs;
    // The stream bytes, in a buffer of the thread that did the job.
    char *out;
    WorkBuffers *out_owner;
    int out_index;
    std::size_t run_ends[most_job_rows];
    std::size_t stride;
    long first_row;  // the picture row of the job's first
    int strip;       // -1 the first strip, else the scratch strip read back
    bool from_runs;
    int rows;
    int columns;
    int first_cell_row;
    JobFault fault;
    // A scratch strip printed whole, closed by the thread that does the
    // job once the job is done, so that the file system lets go of its
    // pages while other threads work; -1 for none.
    int finished_strip_fd;
    // The plane row a block started with, then as the job's rows leave it.
    unsigned char carry[plane_row_bytes];
    // The job's number + 1 once it is done.
    std::atomic<unsigned> done{0};
};

// The layout of one pixel row's part of the stream in the current block.
struct RowShape {
    char commands[2][16]; // ESC*b<count>V, ESC*b<count>W
    std::size_t command_length;
    std::size_t step;     // a command and its plane row
    std::size_t size;     // 3n steps
    int rows_a_job;
};

RowJob job_ring[ring_jobs];
// Counted up for ever, wrapping round, so that a helper never sees one
// count mean two things.
std::atomic<unsigned> jobs_given{0};
std::atomic<unsigned> jobs_taken{0};
unsigned jobs_written = 0;
int threads_wanted = 1; // the main thread and the helpers this run may start
int helpers_started = 0;
unsigned char *job_memory = nullptr; // every slot's runs
int job_memory_slots = 0;
WorkBuffers main_buffers;              // the main thread's, without helpers
WorkBuffers helper_buffers[most_threads];
int jobs_in_use = 1;    // ring slots this run cycles through, set while none is out
RowShape row_shape;
RowJob *filling = nullptr;
long rows_given = 0; // rows of the current block in jobs

RowJob &job_slot(unsigned number)
{
    return job_ring[number % static_cast<unsigned>(jobs_in_use)];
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

void shape_rows(int columns)
{
    int n = settings.dither_size;
    int count = plane_row_send_bytes(columns * n);
    RowShape &shape = row_shape;
    shape.command_length = transfer_command(shape.commands[0], count, 'V');
    transfer_command(shape.commands[1], count, 'W');
    shape.step = shape.command_length + static_cast<std::size_t>(count);
    shape.size = static_cast<std::size_t>(3 * n) * shape.step;
    // Room past the last row for the 4 bytes rendering may write there.
    std::size_t fit = (job_output_size - 8) / shape.size;
    shape.rows_a_job = static_cast<int>(std::clamp<std::size_t>(fit, 1, most_job_rows));
}

// The whole of a pread or pwrite; a scratch strip holds every row the
// first strip printed, so a read that comes back short is a failed one.
template <typename Bytes, typename Transfer>
bool transfer_all(Transfer transfer, int fd, Bytes *bytes, std::size_t size, off_t at)
{
    while (size > 0) {
        ssize_t n = transfer(fd, bytes, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// The scratch strips' columns of a first-strip job, each written where
// its rows belong in the strip's file.
bool write_scratch_columns(const RowJob &job, const unsigned char *scratch)
{
    for (int i = 0; i < strip_count; ++i) {
        std::size_t columns = static_cast<std::size_t>(strip_table[i].columns);
        const unsigned char *part = scratch + static_cast<std::size_t>(i * job.rows * strip_width);
        if (!transfer_all(pwrite, strip_table[i].fd, part,
                          static_cast<std::size_t>(job.rows) * columns,
                          static_cast<off_t>(job.first_row) * static_cast<off_t>(columns)))
            return false;
    }
    return true;
}

// A job's rows rendered straight into its buffer, and the commands put
// between them afterwards, over the bytes that rendering may leave past a
// row. Each command, of 5 bytes at least, goes where rendering may have
// written up to 4 bytes past the row before it.
void do_job(RowJob &job, const RowShape &shape, WorkBuffers &work)
{
    if (job.strip >= 0) {
        std::size_t columns = static_cast<std::size_t>(job.columns);
        if (!transfer_all(pread, strip_table[job.strip].fd, work.pixels,
                          static_cast<std::size_t>(job.rows) * columns,
                          static_cast<off_t>(job.first_row) * static_cast<off_t>(columns))) {
            job.fault = JobFault::scratch_read;
            return;
        }
    }
    int n = settings.dither_size;
    for (int r = 0; r < job.rows; ++r) {
        const unsigned char *pixels = work.pixels + static_cast<std::size_t>(r) * job.stride;
        if (job.from_runs) {
            std::size_t start = r == 0 ? 0 : job.run_ends[r - 1];
            decode_row_runs(job.runs + start, job.run_ends[r] - start, header.width, work.pixels,
                            input.shuffles);
            pixels = work.pixels;
        }
        if (job.strip < 0) {
            for (int i = 0; i < strip_count; ++i) {
                std::size_t columns = static_cast<std::size_t>(strip_table[i].columns);
                std::memcpy(work.scratch + static_cast<std::size_t>(i * job.rows * strip_width) +
                                static_cast<std::size_t>(r) * columns,
                            pixels + strip_width * (i + 1), columns);
            }
        }
        char *base = job.out + static_cast<std::size_t>(r) * shape.size;
        unsigned char *places[3 * max_dither_size];
        for (int k = 0; k < 3 * n; ++k)
            places[k] = reinterpret_cast<unsigned char *>(base + k * shape.step +
                                                          shape.command_length);
        render_indexed_row_carrying(pixels, job.columns, places, job.first_cell_row, job.carry);
        for (int k = 0; k < 3 * n; ++k) {
            const char *command = shape.commands[k % 3 == 2 ? 1 : 0];
            char *at = base + k * shape.step;
            // Two 4-byte moves cover a command of 5 to 8 bytes.
            std::memcpy(at, command, 4);
            std::memcpy(at + shape.command_length - 4, command + shape.command_length - 4, 4);
        }
    }
    if (job.strip < 0 && strip_count > 0 && !write_scratch_columns(job, work.scratch))
        job.fault = JobFault::scratch_write;
}

// A helper takes the jobs in turn, as they are given; the shape, the
// strips and the dither tables do not change while any job is out.
[[noreturn]] void help_with_jobs(WorkBuffers *work)
{
    for (;;) {
        unsigned taken = jobs_taken.load(std::memory_order_relaxed);
        unsigned given = jobs_given.load(std::memory_order_acquire);
        if (taken == given) {
            jobs_given.wait(given, std::memory_order_acquire);
            continue;
        }
        if (!jobs_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed))
            continue;
        RowJob &job = job_slot(taken);
        // The buffer two jobs back may still wait to be written.
        int b = work->next_out;
        work->next_out ^= 1;
        for (unsigned held; (held = work->out_held[b].load(std::memory_order_acquire)) != 0;)
            work->out_held[b].wait(held, std::memory_order_acquire);
        work->out_held[b].store(1, std::memory_order_relaxed);
        job.out = work->out[b];
        job.out_owner = work;
        job.out_index = b;
        int finished = job.finished_strip_fd;
        do_job(job, row_shape, *work);
        job.done.store(taken + 1, std::memory_order_release);
        job.done.notify_one();
        if (finished >= 0)
            close(finished);
    }
}

// KV_THREADS=N runs N threads, 1 doing everything in the main thread; by
// default as many as the processors this run may use, up to 8, for a
// picture big enough to gain from them.
int choose_threads(long pixels)
{
    long wanted = 0;
    if (const char *text = std::getenv("KV_THREADS"); text && *text)
        wanted = std::strtol(text, nullptr, 10);
    if (wanted <= 0 && pixels < threaded_pixels)
        wanted = 1;
    if (wanted <= 0) {
        cpu_set_t cpus;
        wanted = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        // With one helper the main thread's share of the work outweighs
        // what the helper takes off it.
        if (wanted < 3)
            wanted = 1;
    }
    return static_cast<int>(std::clamp<long>(wanted, 1, most_threads));
}

bool set_up_work_buffers(WorkBuffers &work)
{
    if (!work.pixels) {
        work.pixels = static_cast<unsigned char *>(std::malloc(job_pixel_size));
        work.scratch = static_cast<unsigned char *>(std::malloc(job_scratch_size));
        work.out[0] = static_cast<char *>(std::malloc(job_output_size));
        work.out[1] = static_cast<char *>(std::malloc(job_output_size));
    }
    return work.pixels && work.scratch && work.out[0] && work.out[1];
}

// The slots' runs in one piece, touched only as jobs fill them.
void set_up_jobs()
{
    threads_wanted = choose_threads(static_cast<long>(header.width) * header.height);
    // A slot or two more than the threads, so that the main thread can
    // fill one while the oldest waits to be written.
    jobs_in_use = threads_wanted == 1 ? 1 : threads_wanted + 2;
    if (jobs_in_use > job_memory_slots) {
        std::free(job_memory);
        job_memory = static_cast<unsigned char *>(std::malloc(job_runs_size * jobs_in_use));
        if (!job_memory) {
            job_memory_slots = 0;
            report_failure("malloc");
        }
        job_memory_slots = jobs_in_use;
        for (int i = 0; i < jobs_in_use; ++i)
            job_ring[i].runs = job_memory + job_runs_size * i;
    }
    if (threads_wanted == 1 && !set_up_work_buffers(main_buffers))
        report_failure("malloc");
}

// A row part that does not reach its scratch file would print the strip
// short while the run reports success, so the run ends there.
void write_failed()
{
    std::fputs("write failed\n", stderr);
    end_run(exit_failure);
}

// Lets the thread that did a job have its stream buffer back.
void release_output(RowJob &job)
{
    if (job.out_owner) {
        job.out_owner->out_held[job.out_index].store(0, std::memory_order_release);
        job.out_owner->out_held[job.out_index].notify_one();
        job.out_owner = nullptr;
    }
}

// The oldest job out, once it is done; it counts as written.
RowJob &take_oldest_job()
{
    RowJob &job = job_slot(jobs_written);
    unsigned want = ++jobs_written;
    for (unsigned seen; (seen = job.done.load(std::memory_order_acquire)) != want;)
        job.done.wait(seen, std::memory_order_acquire);
    return job;
}

// Waits for the oldest job out and writes its stream bytes.
void write_oldest_job()
{
    RowJob &job = take_oldest_job();
    if (job.fault == JobFault::scratch_write)
        write_failed();
    if (job.fault == JobFault::scratch_read)
        report_failure("fread");
    if ((output.length > 0 || output.failed) && !output_flush(output))
        write_error();
    if (!write_all(output.fd, job.out, static_cast<std::size_t>(job.rows) * row_shape.size))
        write_error();
    release_output(job);
}

// The job the next rows go into, emptied; the oldest job out is written
// first when every slot in use is out.
RowJob &job_to_fill(int columns, std::size_t stride, int strip)
{
    if (!filling) {
        unsigned given = jobs_given.load(std::memory_order_relaxed);
        while (given - jobs_written >= static_cast<unsigned>(jobs_in_use))
            write_oldest_job();
        RowJob &job = job_slot(given);
        // A job keeps one carry for all its rows: the block's.
        std::memcpy(job.carry, dither.plane_row, plane_row_bytes);
        job.rows = 0;
        job.columns = columns;
        job.stride = stride;
        job.strip = strip;
        job.from_runs = strip < 0 && threads_wanted > 1;
        job.first_row = rows_given;
        job.fault = JobFault::none;
        job.finished_strip_fd = -1;
        job.first_cell_row = static_cast<int>(dither.dot_row_counter % settings.dither_size);
        filling = &job;
    }
    return *filling;
}

// Hands the filled job to a helper, or does it here when the run has none;
// a helper is started while jobs wait and fewer run than may.
void give_job()
{
    RowJob &job = *filling;
    filling = nullptr;
    if (job.rows == 0)
        return;
    rows_given += job.rows;
    dither.dot_row_counter +=
        static_cast<std::uint64_t>(job.rows) * static_cast<std::uint64_t>(settings.dither_size);
    unsigned number = jobs_given.load(std::memory_order_relaxed);
    if (threads_wanted == 1) {
        job.out = main_buffers.out[0];
        job.out_owner = nullptr;
        do_job(job, row_shape, main_buffers);
        job.done.store(number + 1, std::memory_order_relaxed);
        // Taken before given: a helper left from an earlier run in this
        // process never sees the job as waiting.
        jobs_taken.store(number + 1, std::memory_order_relaxed);
        jobs_given.store(number + 1, std::memory_order_relaxed);
        write_oldest_job();
        return;
    }
    jobs_given.store(number + 1, std::memory_order_release);
    jobs_given.notify_one();
    unsigned waiting = number + 1 - jobs_taken.load(std::memory_order_relaxed);
    if (waiting > 0 && helpers_started < threads_wanted - 1) {
        WorkBuffers &work = helper_buffers[helpers_started];
        if (!set_up_work_buffers(work))
            report_failure("malloc");
        std::thread(help_with_jobs, &work).detach();
        ++helpers_started;
    }
}

// Every job out done and written, in order; the block's carry then passes
// to the next block as a single row's would.
void finish_jobs()
{
    while (jobs_written != jobs_given.load(std::memory_order_relaxed))
        write_oldest_job();
    if (rows_given > 0)
        std::memcpy(dither.plane_row, job_slot(jobs_written - 1).carry, plane_row_bytes);
}

void end_raster_block()
{
    put_text("\033*r0B\n");
    put_text("\033*r1U\n");
    if (!output_flush(output))
        write_error();
}

void start_block(int columns)
{
    start_raster_block(columns);
    shape_rows(columns);
    rows_given = 0;
}

void end_block()
{
    finish_jobs();
    end_raster_block();
}

// Every complete row: the first strip to the printer, the others to their
// scratch files. With helpers the main thread only splits the data into
// rows. A read error is no end of the data: the run fails. Returns the
// rows printed.
long print_first_strip()
{
    start_block(strip_width);
    std::size_t stride = static_cast<std::size_t>(header.width) + row_padding;
    for (ReadStatus status = ReadStatus::ok; status == ReadStatus::ok;) {
        RowJob &job = job_to_fill(strip_width, stride, -1);
        if (job.from_runs) {
            // A job's worth of rows' runs at a time.
            int rows = 0;
            status = take_rows_runs(input, header.width, job.runs, job_runs_size, job.run_ends,
                                    row_shape.rows_a_job, rows);
            job.rows = rows;
        } else {
            unsigned char *row = main_buffers.pixels + static_cast<std::size_t>(job.rows) * stride;
            status = read_padded_row(input, header.width, row);
            if (status == ReadStatus::ok && ++job.rows < row_shape.rows_a_job)
                continue;
        }
        give_job();
        if (status == ReadStatus::read_error)
            report_failure("fread");
    }
    long rows = rows_given;
    end_block();
    return rows;
}

// The strip's rows, a job's worth at a time, read back by the jobs. With
// helpers, the strip before, printed whole, goes to the first job's
// thread to be closed.
void print_scratch_strip(int strip, long rows)
{
    int columns = strip_table[strip].columns;
    start_block(columns);
    for (long row = 0; row < rows;) {
        RowJob &job = job_to_fill(columns, static_cast<std::size_t>(columns), strip);
        long take = std::min<long>(row_shape.rows_a_job, rows - row);
        job.rows = static_cast<int>(take);
        if (row == 0 && strip > 0 && threads_wanted > 1) {
            job.finished_strip_fd = strip_table[strip - 1].fd;
            strip_table[strip - 1].fd = -1;
        }
        row += take;
        give_job();
    }
    end_block();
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
    // A run that ended early may still have jobs out; they finish, unseen.
    filling = nullptr;
    while (jobs_written != jobs_given.load(std::memory_order_relaxed))
        release_output(take_oldest_job());
    rows_given = 0;
    if (settings.input_fd > 0)
        close(settings.input_fd);
    settings = Settings{};
    for (int i = 0; i < strip_count; ++i) {
        if (strip_table[i].fd >= 0)
            close(strip_table[i].fd);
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
    ignore_file_size_limit();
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

    set_up_jobs();
    strip_width = max_plane_dots / settings.dither_size;
    if (header.width > strip_width)
        set_up_strips();
    else
        strip_width = header.width;

    long rows = print_first_strip();
    for (int i = 0; i < strip_count; ++i)
        print_scratch_strip(i, rows);
    return exit_ok;
}
