#include "host/thread_pool.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace korvan_host {

namespace {

#if defined(__x86_64__) || defined(__i386__)
void spin_pause() { __asm__ __volatile__("pause"); }
#else
void spin_pause() {}
#endif

// How long a thread polls for the next job, or for the end of the current
// one, before it sleeps: long enough to span the gap between frames that
// follow each other, short enough to take little from other programs.
constexpr auto poll_time = std::chrono::microseconds(50);

}  // namespace

// Every processor the module runs on has SSE, also where this library is
// compiled for plain 32-bit x86.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse"))) void store_fence() { _mm_sfence(); }
#else
void store_fence() {}
#endif

thread_pool::thread_pool(unsigned threads) noexcept {
    if (threads < 1) threads = 1;
    // A thread the system refuses (std::system_error) or memory for its
    // record (std::bad_alloc) ends the starting; the workers already
    // running serve the pool as it is.
    try {
        workers_.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { worker_loop(i); });
    } catch (...) {
    }
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : workers_) t.join();
}

template <typename Done>
void thread_pool::wait_for(std::condition_variable &cv, const Done &done) {
    const auto until = std::chrono::steady_clock::now() + poll_time;
    for (unsigned i = 1; !done(); ++i) {
        spin_pause();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv.wait(lock, done);
            return;
        }
    }
}

constexpr unsigned index_bits = 24;
constexpr uint64_t index_mask = (uint64_t(1) << index_bits) - 1;

void thread_pool::work_through(unsigned thread) {
    uint64_t c = claim_.load(std::memory_order_acquire);
    for (;;) {
        const unsigned index = unsigned(c & index_mask), count = unsigned((c >> index_bits) & index_mask);
        if (index >= count) return;
        // A job for fewer threads leaves the workers above its count out.
        // The count read is the job's: it was stored before the job was
        // published, and the next job cannot begin while this one has
        // tasks left to claim.
        if (thread >= job_threads_.load(std::memory_order_relaxed)) return;
        if (!claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The task is ours: its job cannot end before it is done, so fn_
        // and task_ are the job's.
        fn_(task_, index, thread);
        // The task's streaming stores are put in order before it counts as done.
        store_fence();
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            // The caller may be asleep in wait_for: it tests finished_ holding
            // the mutex, so taking it here means it either sees the count or
            // is woken.
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
        c = claim_.load(std::memory_order_acquire);
    }
}

void thread_pool::worker_loop(unsigned thread) {
    uint64_t seen = 0;
    for (;;) {
        wait_for(wake_, [&] { return stop_.load() || current_job() != seen; });
        if (stop_) return;
        seen = current_job();
        work_through(thread);
    }
}

void thread_pool::run_job(unsigned count, unsigned threads, task_fn fn, const void *task) {
    {
        // The job is written before it is published (release), so a thread
        // that claims one of its tasks (acquire) sees it.
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        task_ = task;
        job_threads_.store(threads, std::memory_order_relaxed);
        finished_.store(0, std::memory_order_relaxed);
        const uint64_t job = (current_job() + 1) & 0xFFFF;
        claim_.store(job << 48 | uint64_t(count) << index_bits, std::memory_order_release);
    }
    wake_.notify_all();
    work_through(0);
    wait_for(done_, [&] { return finished_.load(std::memory_order_acquire) == count; });
}

void thread_pool::run_erased(unsigned count, unsigned threads, task_fn fn, const void *task) {
    if (count == 0) return;
    if (threads == 0 || threads > this->threads()) threads = this->threads();
    std::lock_guard<std::mutex> one_job(job_mutex_);
    if (count == 1 || threads == 1) {
        for (unsigned i = 0; i < count; ++i) fn(task, i, 0);
        store_fence();
        return;
    }
    // More tasks than a job holds run as several jobs.
    struct part {
        task_fn fn;
        const void *task;
        unsigned first;
    };
    const unsigned most = unsigned(index_mask);
    if (count <= most) {
        run_job(count, threads, fn, task);
        return;
    }
    for (unsigned first = 0, left = count; left > 0;) {
        const part p = {fn, task, first};
        const unsigned n = left < most ? left : most;
        run_job(n, threads, [](const void *t, unsigned i, unsigned w) {
            const part &q = *static_cast<const part *>(t);
            q.fn(q.task, q.first + i, w);
        }, &p);
        first += n;
        left -= n;
    }
}

}  // namespace korvan_host
