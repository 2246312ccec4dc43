// kvpjet: prints a picture file as PCL raster graphics on a three-plane
// colour printer at 180 dots per inch, each pixel an n x n dither cell.
//
// The printer line holds 1440 dots, so 1440 / n columns make one raster
// block. The columns right of the first block wait in scratch files while
// the picture is read (once, from the top) and are printed afterwards, each
// strip as a block of its own. The stream's layout is in kvpjet_stream.h,
// the row jobs and their threads in kvpjet_jobs.h.

#include "kvpjet.h"

#include "dither.h"
#include "endrun.h"
#include "help.h"
#include "kvpjet_jobs.h"
#include "kvpjet_stream.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "privatefile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;     // bad option, dither size or picture size
constexpr int exit_failure = -1;  // a file cannot be opened, read or written; no memory

// Below this many pixels starting helpers costs more than they save.
constexpr long threaded_pixels = 1000000;

struct Settings {
    const char *program_name = "kvpjet";
    // -n as given; the dither state holds the size once it is taken.
    const char *dither_size = "3";
    const char *scratch_directory = "/tmp";
};

// The picture and the scratch strips after the first, closed when the run
// ends.
struct RunFiles {
    int input_fd = 0; // standard input unless -f names a file
    ScratchStrip *strips = nullptr;
    int strip_count = 0;
    int scratch_dir = -1; // held while the strips' files are made

    RunFiles() = default;
    RunFiles(const RunFiles &) = delete;
    RunFiles &operator=(const RunFiles &) = delete;
    ~RunFiles()
    {
        if (input_fd > 0)
            close(input_fd);
        for (int i = 0; i < strip_count; ++i) {
            if (strips[i].fd >= 0)
                close(strips[i].fd);
        }
        std::free(strips);
        if (scratch_dir >= 0)
            close(scratch_dir);
    }
};

// Everything of one run, closed and freed when it ends. The pool, last,
// ends first: it waits for the jobs out, which use the files.
struct PrintRun {
    Settings settings;
    RunFiles files;
    PictureInput input;
    OutputBuffer output;
    PictureHeader header;
    ColourMap file_map;
    float colour_map[256][3];
    DitherState dither;
    // The block being printed.
    BlockWork work;
    RowJob *filling = nullptr;
    long rows_given = 0; // rows of the block in jobs
    // Passed on from one block to the next: the dot rows given so far,
    // whose count modulo n is the next block's first cell row, and the
    // carry the last block left (see render_indexed_row_carrying).
    std::uint64_t dot_rows = 0;
    unsigned char carry[plane_row_bytes] = {};
    JobPool pool;
};

[[noreturn]] void report_failure(const PrintRun &run, const char *operation)
{
    std::fprintf(stderr, "%s: %s error\n", run.settings.program_name, operation);
    end_run(exit_failure);
}

enum class WriteTarget { stream, scratch };

// The stream's failure is told as the other failures are; a row part that
// does not reach its scratch file, which would print the strip short while
// the run reports success, in words of its own.
[[noreturn]] void write_failure(const PrintRun &run, WriteTarget target)
{
    if (target == WriteTarget::stream)
        report_failure(run, "write");
    std::fputs("write failed\n", stderr);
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

void scan_options(PrintRun &run, int argc, char **argv)
{
    Settings &settings = run.settings;
    int letter;
    while ((letter = next_option(argc, argv, "t:v:n:f:")) != -1) {
        switch (letter) {
        case 'f':
            run.files.input_fd = open(option_argument, O_RDONLY | O_CLOEXEC);
            if (run.files.input_fd < 0)
                report_failure(run, "fopen");
            break;
        case 'n':
            settings.dither_size = option_argument;
            break;
        case 't':
            settings.scratch_directory = option_argument;
            break;
        case 'v':
            // Taken for the old command lines' sake; this program says
            // nothing more for it.
            break;
        default:
            std::fprintf(stderr, "%s: invalid argument '%c'\n", settings.program_name, letter);
            end_run(exit_usage);
        }
    }
}

// Pictures come through pipes and files; a user at a terminal is told
// what the program waits for.
void note_terminal_input(const PrintRun &run)
{
    if (run.files.input_fd == 0 && isatty(0))
        std::fprintf(stderr, "%s: reading the picture from standard input\n",
                     run.settings.program_name);
}

// Header and colour map into the unit form. A truncated header or colour
// map is a failed read like a missing one: nothing sensible can follow it.
void read_header(PrintRun &run)
{
    open_picture_input(run.input, run.files.input_fd);
    HeaderResult result = read_picture_header(run.input, run.header, run.file_map);
    if (result.status != ReadStatus::ok)
        report_failure(run, "fread");
    colour_map_units(run.header, run.file_map, run.colour_map);
}

void check_picture_size(const PrintRun &run)
{
    const PictureHeader &header = run.header;
    if (header.width <= 0 || header.height <= 0) {
        std::fprintf(stderr, "%s: bad picture size %d x %d\n", run.settings.program_name,
                     header.width, header.height);
        end_run(exit_usage);
    }
    if (header.width > max_row_pixels) {
        std::fprintf(stderr, "%s: picture too wide: %d pixels, at most %d\n",
                     run.settings.program_name, header.width, max_row_pixels);
        end_run(exit_usage);
    }
}

void choose_dither(PrintRun &run)
{
    int size = static_cast<int>(decimal_value(run.settings.dither_size));
    if (!select_dither(run.dither, size)) {
        std::fprintf(stderr, "%s: invalid dither value %d\n", run.settings.program_name, size);
        end_run(exit_usage);
    }
    set_dither_colours(run.dither, run.colour_map);
}

// Each strip's file is private to the run and has no name once made
// (privatefile.h); where the file system needs names, they are
// kvps_<pid>_<n>, apart from other runs' and skipping those taken.
void set_up_strips(PrintRun &run)
{
    RunFiles &files = run.files;
    int count = (run.header.width - 1) / run.work.strip_width;
    files.strips = static_cast<ScratchStrip *>(std::calloc(count, sizeof *files.strips));
    if (!files.strips)
        report_failure(run, "malloc");
    for (int i = 0; i < count; ++i)
        files.strips[i].fd = -1;
    files.strip_count = count;
    files.scratch_dir = hold_directory(run.settings.scratch_directory);
    if (files.scratch_dir < 0)
        report_failure(run, "fopen");
    PrivateNames names;
    std::snprintf(names.prefix, sizeof names.prefix, "kvps_%d_", static_cast<int>(getpid()));
    for (int i = 0; i < count; ++i) {
        ScratchStrip &strip = files.strips[i];
        strip.fd = open_scratch_file(files.scratch_dir, names);
        if (strip.fd < 0)
            report_failure(run, "fopen");
        int rest = run.header.width - run.work.strip_width * (i + 1);
        strip.columns = rest < run.work.strip_width ? rest : run.work.strip_width;
    }
    close(files.scratch_dir);
    files.scratch_dir = -1;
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

void set_up_jobs(PrintRun &run)
{
    int threads = choose_threads(static_cast<long>(run.header.width) * run.header.height);
    if (!run.pool.start(threads))
        report_failure(run, "malloc");
}

// Waits for the oldest job out and writes its stream bytes.
void write_oldest_job(PrintRun &run)
{
    RowJob &job = run.pool.take_oldest();
    JobFault fault = job.fault;
    bool written = fault == JobFault::none &&
                   write_rows(run.output, job.out,
                              static_cast<std::size_t>(job.rows) * run.work.shape.size);
    run.pool.release(job);
    if (fault == JobFault::scratch_write)
        write_failure(run, WriteTarget::scratch);
    if (fault == JobFault::scratch_read)
        report_failure(run, "fread");
    if (!written)
        write_failure(run, WriteTarget::stream);
}

// The job the next rows go into, emptied; the oldest job out is written
// first when every slot in use is out.
RowJob &job_to_fill(PrintRun &run, int columns, std::size_t stride, int strip)
{
    if (!run.filling) {
        while (!run.pool.slot_free())
            write_oldest_job(run);
        RowJob &job = run.pool.next_slot();
        // A job keeps one carry for all its rows: the block's.
        std::memcpy(job.carry, run.carry, plane_row_bytes);
        job.work = &run.work;
        job.rows = 0;
        job.columns = columns;
        job.stride = stride;
        job.strip = strip;
        job.from_runs = strip < 0 && run.pool.shares_rows();
        job.first_row = run.rows_given;
        job.fault = JobFault::none;
        job.finished_strip_fd = -1;
        // 0 here, as dot rows come n to a picture row; kept as the counter's
        // remainder, so that the rendering stays the reference's for any
        // counter, which the dither's tests check at other remainders.
        job.first_cell_row = static_cast<int>(run.dot_rows % run.dither.size);
        run.filling = &job;
    }
    return *run.filling;
}

// Hands the filled job to the pool; a job done at once is written at once.
void give_job(PrintRun &run)
{
    RowJob &job = *run.filling;
    run.filling = nullptr;
    if (job.rows == 0)
        return;
    run.rows_given += job.rows;
    run.dot_rows += static_cast<std::uint64_t>(job.rows) *
                    static_cast<std::uint64_t>(run.dither.size);
    run.pool.give(job);
    if (run.pool.done_here())
        write_oldest_job(run);
}

void start_block(PrintRun &run, int columns)
{
    if (!start_raster_block(run.output, columns, run.dither.size))
        write_failure(run, WriteTarget::stream);
    run.work.shape = shape_rows(columns, run.dither.size, job_output_size, most_job_rows);
    run.rows_given = 0;
}

// Every job out done and written, in order; the block's carry then passes
// to the next block as a single row's would.
void end_block(PrintRun &run)
{
    while (run.pool.any_out())
        write_oldest_job(run);
    if (run.rows_given > 0)
        std::memcpy(run.carry, run.pool.newest_written().carry, plane_row_bytes);
    if (!end_raster_block(run.output))
        write_failure(run, WriteTarget::stream);
}

// Every complete row: the first strip to the printer, the others to their
// scratch files. With helpers the main thread only splits the data into
// rows. A read error is no end of the data: the run fails. Returns the
// rows printed.
long print_first_strip(PrintRun &run)
{
    start_block(run, run.work.strip_width);
    int width = run.header.width;
    std::size_t stride = static_cast<std::size_t>(width) + row_padding;
    for (ReadStatus status = ReadStatus::ok; status == ReadStatus::ok;) {
        RowJob &job = job_to_fill(run, run.work.strip_width, stride, -1);
        if (job.from_runs) {
            // A job's worth of rows' runs at a time.
            int rows = 0;
            status = take_whole_rows_runs(run.input, width, job.runs, job_runs_size, job.run_ends,
                                          run.work.shape.rows_a_job, rows);
            job.rows = rows;
        } else {
            unsigned char *row = run.pool.own_pixels() + static_cast<std::size_t>(job.rows) * stride;
            status = read_padded_row(run.input, width, row);
            if (status == ReadStatus::ok && ++job.rows < run.work.shape.rows_a_job)
                continue;
        }
        give_job(run);
        if (status == ReadStatus::read_error)
            report_failure(run, "fread");
    }
    long rows = run.rows_given;
    end_block(run);
    return rows;
}

// The strip's rows, a job's worth at a time, read back by the jobs. With
// helpers, the strip before, printed whole, goes to the first job's
// thread to be closed.
void print_scratch_strip(PrintRun &run, int strip, long rows)
{
    ScratchStrip *strips = run.files.strips;
    int columns = strips[strip].columns;
    start_block(run, columns);
    for (long row = 0; row < rows;) {
        RowJob &job = job_to_fill(run, columns, static_cast<std::size_t>(columns), strip);
        long take = std::min<long>(run.work.shape.rows_a_job, rows - row);
        job.rows = static_cast<int>(take);
        if (row == 0 && strip > 0 && run.pool.shares_rows()) {
            job.finished_strip_fd = strips[strip - 1].fd;
            strips[strip - 1].fd = -1;
        }
        row += take;
        give_job(run);
    }
    end_block(run);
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

int kvpjet_main(int argc, char **argv)
{
    const char *program = start_program(argc, argv, "kvpjet", help_text);
    PrintRun run;
    run.settings.program_name = program;
    run.output.fd = 1;

    scan_options(run, argc, argv);
    note_terminal_input(run);
    read_header(run);
    check_picture_size(run);
    choose_dither(run);

    // A closed standard output would lend its number to the first scratch
    // file, and the stream would land there with a status of success.
    if (fcntl(1, F_GETFD) < 0)
        write_failure(run, WriteTarget::stream);

    set_up_jobs(run);
    run.work.strip_width = max_plane_dots / run.dither.size;
    if (run.header.width > run.work.strip_width)
        set_up_strips(run);
    else
        run.work.strip_width = run.header.width;
    run.work.dither = &run.dither;
    run.work.picture_width = run.header.width;
    run.work.form = run.input.form;
    run.work.strips = run.files.strips;
    run.work.strip_count = run.files.strip_count;

    long rows = print_first_strip(run);
    for (int i = 0; i < run.files.strip_count; ++i)
        print_scratch_strip(run, i, rows);
    return exit_ok;
}
