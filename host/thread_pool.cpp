#include "host/thread_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace korvan_host {

namespace {

// Orders the module's streaming stores (the module issues no fence).
// Every processor the module runs on has SSE, also where this library is
// compiled for plain 32-bit x86.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse"))) void store_fence() { _mm_sfence(); }
#else
void store_fence() {}
#endif

}  // namespace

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
    // The stripes' streaming stores are put in order before this thread
    // reports that it is done.
    store_fence();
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
        store_fence();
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
