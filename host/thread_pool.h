// A fixed set of worker threads that run the tasks of one job at a time,
// the calling thread working beside them.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvan_host {

// Orders the module's streaming stores before other threads read what they
// wrote (the module issues no fence).
void store_fence();

class thread_pool {
public:
    // threads - 1 workers are asked for; the caller of run() is the last
    // one. Where the system refuses a thread (a limit on processes or
    // memory), the pool keeps the workers it has: threads() tells how many.
    // Nothing throws.
    explicit thread_pool(unsigned threads) noexcept;
    ~thread_pool();
    thread_pool(const thread_pool &) = delete;
    thread_pool &operator=(const thread_pool &) = delete;

    unsigned threads() const { return unsigned(workers_.size()) + 1; }

    // Runs task(0) .. task(count - 1), each once, spread over the threads,
    // and returns when all have finished. Every store a task made, streaming
    // stores included, is visible to the caller afterwards.
    template <typename Task>
    void run(unsigned count, const Task &task) {
        run_on(count, 0, [&task](unsigned i, unsigned) { task(i); });
    }
    // The same on at most `threads` of the pool's threads (0: all of them),
    // the caller among them, with task(index, thread): thread is 0 for the
    // caller and below min(threads, threads()) for every task, and no two
    // tasks that run at the same time have the same one (for scratch memory
    // per thread).
    template <typename Task>
    void run_on(unsigned count, unsigned threads, const Task &task) {
        run_erased(count, threads, [](const void *t, unsigned i, unsigned w) { (*static_cast<const Task *>(t))(i, w); },
                   &task);
    }

private:
    using task_fn = void (*)(const void *task, unsigned index, unsigned thread);
    void run_erased(unsigned count, unsigned threads, task_fn fn, const void *task);
    void run_job(unsigned count, unsigned threads, task_fn fn, const void *task);
    void worker_loop(unsigned thread);
    void work_through(unsigned thread);
    uint64_t current_job() const { return claim_.load(std::memory_order_acquire) >> 48; }
    // Waits until done() holds: first by polling for a short while, since
    // frames usually follow each other closely, then asleep on `cv`.
    template <typename Done>
    void wait_for(std::condition_variable &cv, const Done &done);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::mutex job_mutex_;  // one job at a time
    // The current job. fn_ and task_ are written before the job is published
    // in claim_ and stay until its last task has finished.
    task_fn fn_ = nullptr;
    const void *task_ = nullptr;
    // Threads that take part in the current job, the caller included.
    std::atomic<unsigned> job_threads_{0};
    // Job number (16 bits), task count (24 bits) and index of the next
    // unclaimed task (24 bits), in one word: a thread claims a task by moving
    // the index on with a compare-exchange, so it claims only a task of the
    // job it read, and a thread that comes late to a finished job claims
    // nothing. A job ends when its tasks are done, whether or not every
    // worker has woken for it, so a worker that another program keeps off
    // its core holds up no frame.
    std::atomic<uint64_t> claim_{0};
    std::atomic<unsigned> finished_{0};  // tasks of the current job done
    std::atomic<bool> stop_{false};
};

}  // namespace korvan_host
