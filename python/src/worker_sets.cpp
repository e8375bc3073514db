#include "python/src/worker_sets.h"

#include <stdexcept>

namespace korvan_python {

namespace {
// Idle worker sets kept per module; more than this many calls at once start
// threads of their own, which end with the call.
constexpr size_t max_idle_sets = 8;
}  // namespace

korvan_host::thread_pool &worker_set::post_pool() {
    if (!post) post.reset(new korvan_host::thread_pool(runner.threads()));
    return *post;
}

loaded_module::loaded_module(const std::string &path, bool best_variant) {
    const korvan_host::status s = best_variant ? module_.load_best_variant(path) : module_.load(path);
    if (!s.ok()) throw korvan_error(s.message());
}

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
    return std::unique_ptr<worker_set>(new worker_set(module_, threads));
}

void loaded_module::give_back(std::unique_ptr<worker_set> set) {
    std::unique_ptr<worker_set> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
