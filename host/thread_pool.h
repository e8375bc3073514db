// A fixed set of worker threads that run the tasks of one job at a time,
// the calling thread working beside them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvan_host {

class thread_pool {
public:
    // threads - 1 workers are started; the caller of run() is the last one.
    explicit thread_pool(unsigned threads);
    ~thread_pool();
    thread_pool(const thread_pool &) = delete;
    thread_pool &operator=(const thread_pool &) = delete;

    unsigned threads() const { return unsigned(workers_.size()) + 1; }

    // Runs task(0) .. task(count - 1), each once, spread over the threads,
    // and returns when all have finished. Every store a task made, streaming
    // stores included, is visible to the caller afterwards.
    template <typename Task>
    void run(unsigned count, const Task &task) {
        run_erased(count, [](const void *t, unsigned i) { (*static_cast<const Task *>(t))(i); }, &task);
    }

private:
    using task_fn = void (*)(const void *task, unsigned index);
    void run_erased(unsigned count, task_fn fn, const void *task);
    void worker_loop();
    void work_through();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::mutex job_mutex_;  // one job at a time
    // The current job; written under mutex_ before workers are woken.
    task_fn fn_ = nullptr;
    const void *task_ = nullptr;
    unsigned count_ = 0;
    std::atomic<unsigned> next_{0};
    unsigned busy_ = 0;
    unsigned long long generation_ = 0;
    bool stop_ = false;
};

}  // namespace korvan_host
