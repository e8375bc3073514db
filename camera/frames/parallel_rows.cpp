/*
 * Shares the chunks of a frame's rows among threads through one atomic counter. The calling thread
 * works too, then joins the helpers before it looks at the stored exception, so body and the
 * locals captured by reference outlive their use.
 */
#include "camera/frames/parallel_rows.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvan_camera {

void parallel_rows(int32_t rows, int threads, int32_t step, int32_t chunk_rows,
                   const std::function<void(int32_t first, int32_t end)> &body) {
    if (rows <= 0) return;
    if (step < 1) step = 1;
    // With step 4 and chunk_rows 10 a chunk is 12 rows; 40 rows then make 3 chunks, the last
    // covering rows 24 to 40.
    const int32_t chunk = chunk_rows <= step ? step : (chunk_rows + step - 1) / step * step;
    const int32_t chunks = rows / chunk < 1 ? 1 : rows / chunk;
    const int workers = threads < 1 ? 1 : threads > chunks ? chunks : threads;
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        for (;;) {
            const int32_t i = next.fetch_add(1);
            if (i >= chunks || failed.load()) return;
            const int32_t first = i * chunk;
            const int32_t end = i + 1 == chunks ? rows : first + chunk;
            try {
                body(first, end);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so the first is
                // kept and later ones are dropped.
                const std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(workers - 1));
    for (int t = 1; t < workers; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // no more threads to be had: the others share the chunks
        }
    }
    work();
    for (std::thread &t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace korvan_camera
