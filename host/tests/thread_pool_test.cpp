// The pool on its own: every task of every job runs exactly once, and its
// writes are visible when run() returns, for jobs with fewer, as many and
// more tasks than threads, one after another with no pause between them (so
// workers come late to jobs that others have already finished) and with a
// slow task now and then (so the others finish first and wait).
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/thread_pool.h"

namespace {

TEST(ThreadPool, EveryTaskRunsOnceInEveryJob) {
    for (unsigned threads : {2u, 5u}) {
        korvan_host::thread_pool pool(threads);
        const unsigned counts[] = {1, 2, threads - 1, threads, threads + 1, 4 * threads + 3};
        std::vector<int> runs;  // plain ints: the pool's synchronisation must order them
        for (int job = 0; job < 3000; ++job) {
            const unsigned count = counts[job % 6];
            runs.assign(count, 0);
            const bool slow = job % 250 == 0;
            pool.run(count, [&](unsigned i) {
                if (slow && i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++runs[i];
            });
            for (unsigned i = 0; i < count; ++i)
                ASSERT_EQ(runs[i], 1) << "threads " << threads << " job " << job << " task " << i << " of " << count;
        }
    }
}

}  // namespace
