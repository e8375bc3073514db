#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "host/korvan_host.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace korvan_host {

namespace {

// The process the runners' threads belong to, by the number of fork()s
// that led to it (a child made by fork() has none of its parent's
// threads): counted by a fork handler, so that telling costs no system call.
#if defined(_WIN32)
long process_id() { return 0; }
#else
std::atomic<long> forks{0};
void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }
long process_id() {
    static const int handler = pthread_atfork(nullptr, nullptr, count_fork);
    (void)handler;
    return forks.load(std::memory_order_relaxed);
}
#endif

}  // namespace

struct runner_cache::lease::entry {
    std::unique_ptr<korvan_host::runner> runner;
    unsigned asked = 0;  // the thread count the runner was started for
    long process = 0;
};

struct runner_cache::state {
    std::mutex mutex;
    // Idle runners, the one given back last first.
    std::list<std::unique_ptr<lease::entry>> idle;
    unsigned idle_threads = 0;
    long process = process_id();

    // Forgets the runners of the parent after fork(): their threads are
    // not in this process, so they are neither run nor joined.
    void follow_fork() {
        const long now = process_id();
        if (now == process) return;
        for (std::unique_ptr<lease::entry> &e : idle) {
            (void)e->runner.release();
            (void)e.release();
        }
        idle.clear();
        idle_threads = 0;
        process = now;
    }
};

runner_cache::runner_cache(const module &m, unsigned idle_threads)
    : module_(m),
      idle_limit_(idle_threads ? idle_threads : 2 * hardware_threads()),
      state_(new (std::nothrow) state) {}

runner_cache::~runner_cache() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->follow_fork();
}

runner_cache::lease::lease(runner_cache *cache, entry *e) : cache_(cache), entry_(e), runner_(e->runner.get()) {}

runner_cache::lease::lease(lease &&other) noexcept
    : cache_(other.cache_), entry_(other.entry_), runner_(other.runner_) {
    other.cache_ = nullptr;
    other.entry_ = nullptr;
    other.runner_ = nullptr;
}

runner_cache::lease &runner_cache::lease::operator=(lease &&other) noexcept {
    if (this != &other) {
        if (cache_ != nullptr) cache_->give_back(entry_);
        cache_ = other.cache_;
        entry_ = other.entry_;
        runner_ = other.runner_;
        other.cache_ = nullptr;
        other.entry_ = nullptr;
        other.runner_ = nullptr;
    }
    return *this;
}

runner_cache::lease::~lease() {
    if (cache_ != nullptr) cache_->give_back(entry_);
}

runner_cache::lease runner_cache::borrow(unsigned threads) {
    if (threads == 0) threads = hardware_threads();
    // (The limit is at least 4: smaller counts need not ask the system.)
    if (threads > 4 && threads > thread_limit()) threads = thread_limit();
    try {
        if (state_) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->follow_fork();
            // The smallest idle runner started for at least the count.
            auto best = state_->idle.end();
            for (auto it = state_->idle.begin(); it != state_->idle.end(); ++it)
                if ((*it)->asked >= threads && (best == state_->idle.end() || (*it)->asked < (*best)->asked))
                    best = it;
            if (best != state_->idle.end()) {
                lease::entry *e = best->release();
                state_->idle_threads -= e->runner->threads();
                state_->idle.erase(best);
                e->runner->use_threads(threads);
                return lease(this, e);
            }
        }
        std::unique_ptr<lease::entry> e(new lease::entry);
        e->runner.reset(new korvan_host::runner(module_, threads));
        e->asked = threads;
        e->process = process_id();
        return lease(this, e.release());
    } catch (...) {
        return lease();
    }
}

void runner_cache::give_back(lease::entry *e) noexcept {
    std::unique_ptr<lease::entry> owned(e);
    std::list<std::unique_ptr<lease::entry>> released;
    if (!state_) return;  // nowhere to keep it
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->follow_fork();
        if (e->process != state_->process) {
            // Borrowed before a fork, given back in the child.
            (void)owned->runner.release();
            (void)owned.release();
            return;
        }
        owned->runner->use_threads(0);
        try {
            state_->idle.push_front(std::move(owned));
        } catch (...) {
            return;  // no memory to keep it: the runner ends with `owned`
        }
        state_->idle_threads += e->runner->threads();
        // The least recently used go first; the one given back last stays.
        while (state_->idle.size() > 1 && state_->idle_threads > idle_limit_) {
            state_->idle_threads -= state_->idle.back()->runner->threads();
            released.splice(released.begin(), state_->idle, std::prev(state_->idle.end()));
        }
    }
    // Their threads are joined outside the lock.
}

unsigned runner_cache::idle_threads() const {
    if (!state_) return 0;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->follow_fork();
    return state_->idle_threads;
}

unsigned runner_cache::idle_runners() const {
    if (!state_) return 0;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->follow_fork();
    return unsigned(state_->idle.size());
}

}  // namespace korvan_host
