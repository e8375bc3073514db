#include "host/thread_pool.h"

#if defined(__SSE2__) || defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define KORVAN_HOST_STORE_FENCE() _mm_sfence()
#else
#define KORVAN_HOST_STORE_FENCE() ((void)0)
#endif

namespace korvan_host {

thread_pool::thread_pool(unsigned threads) {
    if (threads < 1) threads = 1;
    workers_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : workers_) t.join();
}

void thread_pool::work_through() {
    for (;;) {
        const unsigned i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) break;
        fn_(task_, i);
    }
    // The module writes some destinations with streaming stores and issues
    // no fence; the fence puts them in order before this thread reports.
    KORVAN_HOST_STORE_FENCE();
}

void thread_pool::worker_loop() {
    unsigned long long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        lock.unlock();
        work_through();
        lock.lock();
        if (--busy_ == 0) done_.notify_one();
    }
}

void thread_pool::run_erased(unsigned count, task_fn fn, const void *task) {
    if (count == 0) return;
    std::lock_guard<std::mutex> one_job(job_mutex_);
    if (count == 1 || workers_.empty()) {
        for (unsigned i = 0; i < count; ++i) fn(task, i);
        KORVAN_HOST_STORE_FENCE();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        task_ = task;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = unsigned(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    work_through();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    fn_ = nullptr;
    task_ = nullptr;
}

}  // namespace korvan_host
