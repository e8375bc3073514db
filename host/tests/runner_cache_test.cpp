// The cache of runners: counts that come and go are served by the runners
// already started, idle threads stay within the bound, callers at the same
// time get runners of their own, and a child made by fork() runs frames on
// threads of its own.
#include <string.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/korvan_host.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using korvan_host::runner_cache;

const korvan_host::module &real_module() {
    static korvan_host::module m = [] {
        korvan_host::module mod;
        if (!mod.load(KORVAN_MODULE_FILE).ok()) abort();
        return mod;
    }();
    return m;
}

// One small YUV to BGR4 frame through a runner; true when every pixel is
// mid-grey.
bool grey_frame(korvan_host::runner &r) {
    const int32_t w = 64, h = 32;
    std::vector<uint8_t> y(size_t(w * h), 128), u(y), v(y), out(size_t(w * h * 4), 0);
    const korvan_host::status s =
        r.yuv_to_rgb(korvan_host::make_buffer(KORVAN_FOURCC_BGR4, w, h, out.data(), w * 4),
                     korvan_host::make_buffer(KORVAN_FOURCC_YU8P, w, h, y.data(), w, u.data(), w, v.data(), w));
    if (!s.ok()) return false;
    for (size_t i = 0; i < out.size(); i += 4)
        if (out[i] != out[i + 1] || out[i] != out[i + 2] || out[i] < 120 || out[i] > 136) return false;
    return true;
}

TEST(RunnerCache, CountsThatComeAndGoReuseTheRunnersStarted) {
    runner_cache cache(real_module(), 24);
    std::set<const korvan_host::runner *> started;
    for (int round = 0; round < 3; ++round)
        for (unsigned asked = 1; asked <= 16; ++asked) {
            // (counts above the runner's limit, four per CPU, are cut to it)
            const unsigned threads = std::min(asked, korvan_host::thread_limit());
            runner_cache::lease r = cache.borrow(asked);
            ASSERT_TRUE(r);
            EXPECT_GE(r->threads(), threads);
            EXPECT_EQ(r->active_threads(), threads);
            EXPECT_EQ(r->stripes_per_frame(), threads > 1 ? 4 * threads : 1u);
            EXPECT_TRUE(grey_frame(*r));
            if (round > 0) {
                EXPECT_TRUE(started.count(&*r)) << "round " << round << ", " << threads << " threads";
            }
            started.insert(&*r);
            EXPECT_LE(cache.idle_threads(), cache.idle_thread_limit());
        }
    // The runner given back last stays, even above the bound (three threads
    // fit under the runner's limit on any machine).
    runner_cache tight(real_module(), 1);
    { runner_cache::lease a = tight.borrow(2); }
    { runner_cache::lease big = tight.borrow(3); }
    EXPECT_EQ(tight.idle_runners(), 1u);
    EXPECT_GE(tight.idle_threads(), 3u);
}

TEST(RunnerCache, CallersAtTheSameTimeHaveRunnersOfTheirOwn) {
    runner_cache cache(real_module());
    std::vector<std::thread> callers;
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                runner_cache::lease r = cache.borrow(unsigned(1 + (t + size_t(i)) % 4));
                if (!r || !grey_frame(*r)) ++failures[t];
            }
        });
    for (std::thread &t : callers) t.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "caller " << t;
    EXPECT_LE(cache.idle_threads(), cache.idle_thread_limit());
}

#if !defined(_WIN32)
TEST(RunnerCache, AChildOfForkStartsThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no threads after a fork of a threaded process";
#endif
#if defined(KORVAN_TESTS_UNDER_QEMU)
    GTEST_SKIP() << "qemu's user-mode emulation stops at threads started after a fork of a threaded process";
#endif
    runner_cache cache(real_module());
    { runner_cache::lease r = cache.borrow(4); ASSERT_TRUE(grey_frame(*r)); }
    runner_cache::lease held = cache.borrow(3);  // borrowed across the fork
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = true;
        { runner_cache::lease r = cache.borrow(4); ok = ok && r && grey_frame(*r); }
        held = runner_cache::lease();  // given back in the child: left alone
        { runner_cache::lease r = cache.borrow(3); ok = ok && r && grey_frame(*r); }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_TRUE(grey_frame(*held));
}
#endif

}  // namespace
