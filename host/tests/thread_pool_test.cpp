// The pool on its own: every task of every job runs exactly once, and its
// writes are visible when run() returns, for jobs with fewer, as many and
// more tasks than threads, one after another with no pause between them (so
// workers come late to jobs that others have already finished) and with a
// slow task now and then (so the others finish first and wait).
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/korvan_host.h"
#include "host/thread_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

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

#if defined(__linux__)
// The default thread count follows the CPUs the process may use, as under
// taskset, not every CPU of the machine.
TEST(ThreadCount, FollowsTheCpuAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned before = korvan_host::hardware_threads();
    EXPECT_EQ(before, unsigned(CPU_COUNT(&saved)));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = korvan_host::hardware_threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1u);
}
#endif

}  // namespace
