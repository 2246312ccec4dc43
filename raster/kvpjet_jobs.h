// kvpjet's row jobs and the pool of threads that does them. A job does
// the whole of its rows' work: it decodes the first strip's rows from their
// runs (with helpers), cuts out the scratch strips' columns and writes them
// at the rows' place in each scratch file, or reads a scratch strip's rows
// from there, and renders plane rows and commands into a buffer of its
// own. The main thread fills the jobs in order and writes their stream
// bytes in that order.
#pragma once

#include "dither.h"
#include "kvpjet_stream.h"
#include "picture.h"

#include <atomic>
#include <cstddef>
#include <pthread.h>

// The widest picture kvpjet prints.
constexpr int max_row_pixels = 2048;

constexpr int most_threads = 8;
constexpr int most_job_rows = 128;
constexpr std::size_t job_output_size = 1 << 17;
constexpr std::size_t job_runs_size = 1 << 17;

// A scratch strip: its columns of every row, one colour map index a pixel,
// in a file without a name. Every pixel's colour comes from the map, so the
// index is all the strip needs to keep.
struct ScratchStrip {
    int fd;
    int columns;
};

// What the jobs of a block share; none of it changes while a job is out.
struct BlockWork {
    RowShape shape;
    const DitherState *dither = nullptr; // the run's, its size n the cells' side
    int picture_width = 0;
    CpuForms form = CpuForms::plain; // the rows' decoding, as in the picture's input
    ScratchStrip *strips = nullptr;  // the scratch strips after the first
    int strip_count = 0;
    int strip_width = 0;             // the columns of every strip but the last
};

enum class JobFault { none, scratch_write, scratch_read };

// What a thread does its jobs in: the rows' pixels and the scratch
// strips' columns while it does one, and two buffers of stream bytes, each
// held from a job's rendering until the main thread has written them. A
// thread keeps to its own, so that they stay in its processor's cache.
struct WorkBuffers {
    unsigned char *pixels = nullptr;
    unsigned char *scratch = nullptr;
    char *out[2] = {nullptr, nullptr};
    std::atomic<unsigned> out_held[2] = {0, 0};
    int next_out = 0;
};

struct RowJob {
    const BlockWork *work;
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

// The jobs of one run in a ring of slots, and the helper threads that do
// them. The pool starts a helper while jobs wait and fewer run than may;
// one that cannot start leaves the work to those that did, down to none,
// when the caller does every job as it gives it. The pool's end waits for
// the jobs out and joins its helpers.
class JobPool {
public:
    JobPool() = default;
    JobPool(const JobPool &) = delete;
    JobPool &operator=(const JobPool &) = delete;
    ~JobPool();

    // Room for the jobs of `threads` threads, the caller's among them: with
    // 1, the caller does every job. False when memory is short even for 1.
    bool start(int threads);

    // Whether the first strip's rows go to the jobs as their runs.
    bool shares_rows() const { return threads_wanted_ > 1; }
    // Where the caller reads rows when it does the jobs itself; its pixels
    // hold most_job_rows rows of max_row_pixels + row_padding.
    unsigned char *own_pixels() { return own_.pixels; }

    // The slot the next job goes in; false while every slot is out, when
    // the caller writes the oldest first.
    bool slot_free() const;
    RowJob &next_slot();

    // Hands the filled job to a helper, or does it here when none runs.
    void give(RowJob &job);
    // Whether no helper runs, so that a job is done when given and is
    // written before the next is filled.
    bool done_here() const { return helpers_started_ == 0; }
    bool any_out() const;

    // The oldest job out, once it is done; it counts as written.
    RowJob &take_oldest();
    // The job written last.
    const RowJob &newest_written() { return slot(written_ - 1); }
    // Lets the thread that did the job have its stream buffer back.
    void release(RowJob &job);

private:
    static constexpr int ring_jobs = most_threads + 2;

    struct Helper {
        JobPool *pool = nullptr;
        pthread_t thread{};
        WorkBuffers work;
    };

    RowJob &slot(unsigned number) { return ring_[number % static_cast<unsigned>(in_use_)]; }
    bool start_helper();
    static void *helper_main(void *helper);
    void help(WorkBuffers &work);
    void do_here(RowJob &job);

    RowJob ring_[ring_jobs];
    int in_use_ = 1; // the slots this run cycles through
    unsigned char *memory_ = nullptr; // the slots' runs, then the threads' buffers
    std::size_t memory_size_ = 0;
    // Counted up for ever, wrapping round, so that a helper never sees one
    // count mean two things.
    std::atomic<unsigned> given_{0};
    std::atomic<unsigned> taken_{0};
    std::atomic<bool> stopping_{false};
    unsigned written_ = 0;
    int threads_wanted_ = 1;
    int helpers_wanted_ = 0;
    int helpers_started_ = 0;
    Helper helpers_[most_threads - 1];
    WorkBuffers own_; // the caller's, for the jobs it does
};
