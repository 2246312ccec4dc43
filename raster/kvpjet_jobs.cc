// kvpjet's row jobs, done on the thread that takes them, and the pool
// that starts, feeds and joins the helper threads.
#include "kvpjet_jobs.h"

#include "input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t job_pixel_size =
    static_cast<std::size_t>(most_job_rows) * (max_row_pixels + row_padding);
constexpr std::size_t job_scratch_size = static_cast<std::size_t>(most_job_rows) * max_row_pixels;

// Each buffer on pages of its own.
constexpr std::size_t page_size = 4096;
constexpr std::size_t whole_pages(std::size_t size)
{
    return (size + page_size - 1) / page_size * page_size;
}
constexpr std::size_t work_size = whole_pages(job_pixel_size) + whole_pages(job_scratch_size) +
                                  2 * whole_pages(job_output_size);

// The scratch strips' columns of a first-strip job, each written where
// its rows belong in the strip's file.
bool write_scratch_columns(const RowJob &job, const unsigned char *scratch)
{
    const BlockWork &work = *job.work;
    for (int i = 0; i < work.strip_count; ++i) {
        std::size_t columns = static_cast<std::size_t>(work.strips[i].columns);
        const unsigned char *part =
            scratch + static_cast<std::size_t>(i * job.rows * work.strip_width);
        if (!write_whole_at(work.strips[i].fd, part, static_cast<std::size_t>(job.rows) * columns,
                            static_cast<off_t>(job.first_row) * static_cast<off_t>(columns)))
            return false;
    }
    return true;
}

// A job's rows rendered straight into its buffer, and the commands put
// between them afterwards, over the bytes that rendering may leave past a
// row. Each command, of 5 bytes at least, goes where rendering may have
// written up to 4 bytes past the row before it.
void do_job(RowJob &job, WorkBuffers &buffers)
{
    const BlockWork &work = *job.work;
    const RowShape &shape = work.shape;
    if (job.strip >= 0) {
        std::size_t columns = static_cast<std::size_t>(job.columns);
        // A scratch strip holds every row the first strip printed, so a
        // read that comes back short is a failed one.
        if (!read_whole_at(work.strips[job.strip].fd, buffers.pixels,
                           static_cast<std::size_t>(job.rows) * columns,
                           static_cast<off_t>(job.first_row) * static_cast<off_t>(columns))) {
            job.fault = JobFault::scratch_read;
            return;
        }
    }
    int n = work.dither->size;
    for (int r = 0; r < job.rows; ++r) {
        const unsigned char *pixels = buffers.pixels + static_cast<std::size_t>(r) * job.stride;
        if (job.from_runs) {
            std::size_t start = r == 0 ? 0 : job.run_ends[r - 1];
            decode_row_runs(job.runs + start, job.run_ends[r] - start, work.picture_width,
                            buffers.pixels, work.form);
            pixels = buffers.pixels;
        }
        if (job.strip < 0) {
            for (int i = 0; i < work.strip_count; ++i) {
                std::size_t columns = static_cast<std::size_t>(work.strips[i].columns);
                std::memcpy(buffers.scratch +
                                static_cast<std::size_t>(i * job.rows * work.strip_width) +
                                static_cast<std::size_t>(r) * columns,
                            pixels + work.strip_width * (i + 1), columns);
            }
        }
        char *base = job.out + static_cast<std::size_t>(r) * shape.size;
        unsigned char *places[3 * max_dither_size];
        for (int k = 0; k < 3 * n; ++k)
            places[k] = reinterpret_cast<unsigned char *>(base + k * shape.step +
                                                          shape.command_length);
        render_indexed_row_carrying(*work.dither, pixels, job.columns, places, job.first_cell_row,
                                    job.carry);
        for (int k = 0; k < 3 * n; ++k) {
            const char *command = shape.commands[k % 3 == 2 ? 1 : 0];
            char *at = base + k * shape.step;
            // Two 4-byte moves cover a command of 5 to 8 bytes.
            std::memcpy(at, command, 4);
            std::memcpy(at + shape.command_length - 4, command + shape.command_length - 4, 4);
        }
    }
    if (job.strip < 0 && work.strip_count > 0 && !write_scratch_columns(job, buffers.scratch))
        job.fault = JobFault::scratch_write;
}

// A thread's buffers from `at`, work_size bytes.
void place_work_buffers(WorkBuffers &work, unsigned char *at)
{
    work.pixels = at;
    at += whole_pages(job_pixel_size);
    work.scratch = at;
    at += whole_pages(job_scratch_size);
    work.out[0] = reinterpret_cast<char *>(at);
    work.out[1] = reinterpret_cast<char *>(at + whole_pages(job_output_size));
}

// A slot or two more than the threads, so that the caller can fill one
// while the oldest waits to be written.
int slots_for(int threads)
{
    return threads == 1 ? 1 : threads + 2;
}

std::size_t memory_for(int threads)
{
    return job_runs_size * static_cast<std::size_t>(slots_for(threads)) +
           work_size * static_cast<std::size_t>(threads);
}

// The memory of the pool before, kept for the next in the process rather
// than given back: pages given back once helper threads have touched them
// cost a flush on every processor they ran on (a tenth of a small
// picture's time), and the process's end gives them back at once.
struct Memory {
    unsigned char *block = nullptr;
    std::size_t size = 0;
};
Memory spare_memory;

Memory take_memory(std::size_t size)
{
    if (spare_memory.size >= size)
        return std::exchange(spare_memory, Memory{});
    std::free(spare_memory.block);
    spare_memory = {};
    return {static_cast<unsigned char *>(std::aligned_alloc(page_size, size)), size};
}

} // namespace

// The slots' runs and every thread's buffers, the caller's among them, in
// one piece, touched only as they are used. Where memory is short for the
// threads, one thread does it all.
bool JobPool::start(int threads)
{
    Memory memory = take_memory(memory_for(threads));
    if (!memory.block && threads > 1) {
        threads = 1;
        memory = take_memory(memory_for(1));
    }
    if (!memory.block)
        return false;
    memory_ = memory.block;
    memory_size_ = memory.size;
    threads_wanted_ = threads;
    helpers_wanted_ = threads - 1;
    in_use_ = slots_for(threads);
    for (int i = 0; i < in_use_; ++i)
        ring_[i].runs = memory_ + job_runs_size * static_cast<std::size_t>(i);
    unsigned char *work = memory_ + job_runs_size * static_cast<std::size_t>(in_use_);
    place_work_buffers(own_, work);
    for (int i = 0; i < helpers_wanted_; ++i)
        place_work_buffers(helpers_[i].work, work + work_size * static_cast<std::size_t>(i + 1));
    return true;
}

// A run that ended early may still have jobs out; they finish, unseen,
// before the helpers are told to stop.
JobPool::~JobPool()
{
    while (any_out())
        release(take_oldest());
    stopping_.store(true, std::memory_order_release);
    given_.fetch_add(1, std::memory_order_release);
    given_.notify_all();
    for (int i = 0; i < helpers_started_; ++i)
        pthread_join(helpers_[i].thread, nullptr);
    if (memory_) {
        std::free(spare_memory.block);
        spare_memory = {memory_, memory_size_};
    }
}

bool JobPool::slot_free() const
{
    return given_.load(std::memory_order_relaxed) - written_ < static_cast<unsigned>(in_use_);
}

RowJob &JobPool::next_slot()
{
    return slot(given_.load(std::memory_order_relaxed));
}

bool JobPool::any_out() const
{
    return written_ != given_.load(std::memory_order_relaxed);
}

// A helper takes the jobs in turn, as they are given, until the pool ends.
void JobPool::help(WorkBuffers &work)
{
    for (;;) {
        unsigned taken = taken_.load(std::memory_order_relaxed);
        unsigned given = given_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire))
            return;
        if (taken == given) {
            given_.wait(given, std::memory_order_acquire);
            continue;
        }
        if (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed))
            continue;
        RowJob &job = slot(taken);
        // The buffer two jobs back may still wait to be written.
        int b = work.next_out;
        work.next_out ^= 1;
        for (unsigned held; (held = work.out_held[b].load(std::memory_order_acquire)) != 0;)
            work.out_held[b].wait(held, std::memory_order_acquire);
        work.out_held[b].store(1, std::memory_order_relaxed);
        job.out = work.out[b];
        job.out_owner = &work;
        job.out_index = b;
        int finished = job.finished_strip_fd;
        do_job(job, work);
        job.done.store(taken + 1, std::memory_order_release);
        job.done.notify_one();
        if (finished >= 0)
            close(finished);
    }
}

void *JobPool::helper_main(void *helper)
{
    Helper &h = *static_cast<Helper *>(helper);
    h.pool->help(h.work);
    return nullptr;
}

// pthread_create rather than std::thread: a thread that cannot start is
// an error to go on from, not an exception, which address space too short
// for a stack may leave no room to make.
bool JobPool::start_helper()
{
    Helper &h = helpers_[helpers_started_];
    h.pool = this;
    if (pthread_create(&h.thread, nullptr, helper_main, &h) != 0)
        return false;
    ++helpers_started_;
    return true;
}

// With no helper the job is done at once, in the caller's buffers.
void JobPool::do_here(RowJob &job)
{
    unsigned number = given_.load(std::memory_order_relaxed);
    job.out = own_.out[0];
    job.out_owner = nullptr;
    do_job(job, own_);
    if (job.finished_strip_fd >= 0)
        close(job.finished_strip_fd);
    job.done.store(number + 1, std::memory_order_relaxed);
    taken_.store(number + 1, std::memory_order_relaxed);
    given_.store(number + 1, std::memory_order_relaxed);
}

// A helper is started while jobs wait and fewer run than may; the first
// that cannot start is the last tried.
void JobPool::give(RowJob &job)
{
    if (helpers_started_ == 0 && !(helpers_wanted_ > 0 && start_helper())) {
        helpers_wanted_ = 0;
        do_here(job);
        return;
    }
    unsigned number = given_.load(std::memory_order_relaxed);
    given_.store(number + 1, std::memory_order_release);
    given_.notify_one();
    unsigned waiting = number + 1 - taken_.load(std::memory_order_relaxed);
    if (waiting > 0 && helpers_started_ < helpers_wanted_ && !start_helper())
        helpers_wanted_ = helpers_started_;
}

RowJob &JobPool::take_oldest()
{
    RowJob &job = slot(written_);
    unsigned want = ++written_;
    for (unsigned seen; (seen = job.done.load(std::memory_order_acquire)) != want;)
        job.done.wait(seen, std::memory_order_acquire);
    return job;
}

void JobPool::release(RowJob &job)
{
    if (job.out_owner) {
        job.out_owner->out_held[job.out_index].store(0, std::memory_order_release);
        job.out_owner->out_held[job.out_index].notify_one();
        job.out_owner = nullptr;
    }
}
