// The module a Python process works with, and the threads that run its
// frames.
//
// A runner runs one frame at a time, so a call takes a runner of the thread
// count it wants from the module's idle set (making one when none is idle)
// and gives it back afterwards: Python threads that convert at the same time
// each have their own, and a program that calls again and again with the
// same thread count reuses the same threads without starting any.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/korvan_host.h"
#include "host/thread_pool.h"

namespace korvan_python {

// A child process made by fork() has none of its parent's threads: the
// worker sets of the parent are left alone there (never run, never joined)
// and the child starts its own when it first converts.
struct worker_set {
    worker_set(const korvan_host::module &m, unsigned threads, uint64_t generation)
        : asked(threads), generation(generation), runner(m, threads) {}
    // Threads for the passes after the module's (channel swaps, dropping
    // the fourth channel), started when first needed.
    korvan_host::thread_pool &post_pool();

    unsigned asked;  // the thread count asked for (the runner may have started fewer)
    uint64_t generation;  // the process (by fork generation) whose threads these are
    korvan_host::runner runner;
    std::unique_ptr<korvan_host::thread_pool> post;
};

class loaded_module {
public:
    // Loads the file at `path`, or with `best_variant` the fastest variant
    // of the module beside it that the processor runs (KORVAN_VARIANT
    // forces one). Throws korvan_error when nothing can be loaded.
    loaded_module(const std::string &path, bool best_variant);
    const std::string &path() const { return module_.path(); }
    const korvan_host::module &module() const { return module_; }

    ~loaded_module();
    loaded_module(const loaded_module &) = delete;
    loaded_module &operator=(const loaded_module &) = delete;

    std::unique_ptr<worker_set> take(unsigned threads);
    void give_back(std::unique_ptr<worker_set> set);

private:
    friend struct fork_guard;
    korvan_host::module module_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<worker_set>> idle_;
};

// A worker set for the length of one call.
class borrowed_workers {
public:
    borrowed_workers(loaded_module &m, unsigned threads) : module_(m), set_(m.take(threads)) {}
    ~borrowed_workers() { module_.give_back(std::move(set_)); }
    borrowed_workers(const borrowed_workers &) = delete;
    borrowed_workers &operator=(const borrowed_workers &) = delete;
    worker_set *operator->() const { return set_.get(); }
    worker_set &operator*() const { return *set_; }

private:
    loaded_module &module_;
    std::unique_ptr<worker_set> set_;
};

// Thrown for failures of the module or of a file it works on; Python sees
// korvan.KorvanError.
struct korvan_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvan_python
