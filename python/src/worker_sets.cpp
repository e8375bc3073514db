#include "python/src/worker_sets.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

namespace korvan_python {

namespace {
// Idle worker sets kept per module; more than this many calls at once start
// threads of their own, which end with the call.
constexpr size_t max_idle_sets = 8;

// Incremented in every child process fork() makes.
uint64_t fork_generation = 0;
}  // namespace

// Every loaded module, so that a fork can hold their locks (no thread is
// then inside take or give_back) and the child can drop the parent's idle
// worker sets without touching their threads, which it does not have.
struct fork_guard {
    static std::mutex &registry_mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<loaded_module *> &modules() {
        static std::vector<loaded_module *> v;
        return v;
    }
    static void add(loaded_module *m) {
        static const int installed = pthread_atfork(prepare, parent, child);
        (void)installed;
        std::lock_guard<std::mutex> lock(registry_mutex());
        modules().push_back(m);
    }
    static void remove(loaded_module *m) {
        std::lock_guard<std::mutex> lock(registry_mutex());
        modules().erase(std::remove(modules().begin(), modules().end(), m), modules().end());
    }
    static void prepare() {
        registry_mutex().lock();
        for (loaded_module *m : modules()) m->mutex_.lock();
    }
    static void parent() {
        for (loaded_module *m : modules()) m->mutex_.unlock();
        registry_mutex().unlock();
    }
    static void child() {
        ++fork_generation;
        for (loaded_module *m : modules()) {
            for (std::unique_ptr<worker_set> &set : m->idle_) (void)set.release();
            m->idle_.clear();
            m->mutex_.unlock();
        }
        registry_mutex().unlock();
    }
};

korvan_host::thread_pool &worker_set::post_pool() {
    if (!post) post.reset(new korvan_host::thread_pool(runner.threads()));
    return *post;
}

loaded_module::loaded_module(const std::string &path, bool best_variant) {
    const korvan_host::status s = best_variant ? module_.load_best_variant(path) : module_.load(path);
    if (!s.ok()) throw korvan_error(s.message());
    // A variant the processor cannot run would stop the process at its
    // first instruction of the missing set: refused before any call.
    const korvan_host::variant v = module_.loaded_variant();
    if (!korvan_host::cpu_runs(korvan_host::detect_cpu_support(), v))
        throw korvan_error(path + " is the " + korvan_host::variant_name(v) +
                           " variant of the module, which this processor cannot run");
    fork_guard::add(this);
}

loaded_module::~loaded_module() { fork_guard::remove(this); }

std::unique_ptr<worker_set> loaded_module::take(unsigned threads) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = idle_.size(); i-- > 0;) {
            if (idle_[i]->asked == threads) {
                std::unique_ptr<worker_set> set = std::move(idle_[i]);
                idle_.erase(idle_.begin() + ptrdiff_t(i));
                return set;
            }
        }
    }
    return std::unique_ptr<worker_set>(new worker_set(module_, threads, fork_generation));
}

void loaded_module::give_back(std::unique_ptr<worker_set> set) {
    std::unique_ptr<worker_set> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (set->generation != fork_generation) {
            // Borrowed before a fork by a thread this process does not have.
            (void)set.release();
            return;
        }
        if (idle_.size() >= max_idle_sets) {
            // The set used longest ago goes.
            dropped = std::move(idle_.front());
            idle_.erase(idle_.begin());
        }
        idle_.push_back(std::move(set));
    }
    // `dropped` joins its threads here, outside the lock.
}

}  // namespace korvan_python
