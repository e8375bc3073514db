/*
 * Splits a range of rows into bands and runs a callback on them, one on the calling thread and the
 * others on workers. The first exception is kept until all workers are joined, then rethrown.
 */
#include "tools/parallel_rows.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvan_cli {

int hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

void parallel_rows(int32_t rows, int threads, int32_t step, int32_t min_rows,
                   const std::function<void(int32_t first, int32_t end)> &body) {
    if (rows <= 0) return;
    if (step < 1) step = 1;
    if (min_rows < step) min_rows = step;
    int bands = threads < 1 ? 1 : threads;
    // With 100 rows, 8 threads and min_rows 30, 240 exceeds 100, so 3 bands remain. The 64-bit
    // product cannot overflow.
    if (int64_t(bands) * min_rows > rows) bands = int(rows / min_rows);
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    // Band heights: rows / bands rounded down to a multiple of step; the
    // last band takes the remainder.
    const int32_t band = rows / bands / step * step;
    std::exception_ptr failure;
    std::mutex failure_lock;
    std::vector<std::thread> workers;
    workers.reserve(size_t(bands - 1));
    auto run_band = [&](int32_t first, int32_t end) {
        try {
            body(first, end);
        } catch (...) {
            // Several bands may fail at once. An exception leaving a worker thread would end the
            // process.
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    for (int b = 1; b < bands; ++b) {
        const int32_t first = b * band;
        const int32_t end = b + 1 == bands ? rows : first + band;
        try {
            workers.emplace_back(run_band, first, end);
        } catch (const std::system_error &) {
            run_band(first, end);  // no thread to be had: do the band here
        }
    }
    run_band(0, band);
    for (std::thread &t : workers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace korvan_cli
