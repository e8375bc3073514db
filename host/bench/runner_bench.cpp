// Whole frames through the stripe-parallel runner on 1 to all threads, one
// conversion per slot, at 4096x3072: how far each transform scales with
// cores on this machine (megapixels per second, wall-clock time).
//
//   build/runner_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "host/korvan_host.h"

namespace {

// Times complete frames through the runner for a table of conversions, each registered at several
// thread counts. Every case builds a runner on the one shared module, fills its images with
// repeatable noise, and repeats the same call in the timed loop. Setup, including thread start and
// allocation, stays outside that loop.
constexpr uint32_t fcc(const char (&c)[5]) { return KORVAN_FOURCC(c[0], c[1], c[2], c[3]); }

// Loaded on first use and kept until exit, so it outlives every runner that refers to it.
// KORVAN_MODULE, if set and not empty, replaces the built-in path; a failed load ends the program.
const korvan_host::module &loaded() {
    static korvan_host::module m = [] {
        korvan_host::module mod;
        const char *env = getenv("KORVAN_MODULE");
        const korvan_host::status s = mod.load(env && *env ? env : KORVAN_MODULE_FILE);
        if (!s) {
            fprintf(stderr, "%s\n", s.message().c_str());
            exit(1);
        }
        return mod;
    }();
    return m;
}

// Planes of one image, rows packed at a 64-byte multiple, 64-byte aligned.
struct planes {
    std::vector<uint8_t *> data;
    int32_t pitch;
    // Rounds up to a multiple of 64: 100 bytes become 163 & ~63 = 128. This also makes the total
    // size a multiple of the alignment, as aligned_alloc requires.
    planes(int count, int32_t row_bytes, int32_t h) : pitch((row_bytes + 63) & ~63) {
        for (int k = 0; k < count; ++k) {
            uint8_t *p = static_cast<uint8_t *>(aligned_alloc(64, size_t(pitch) * size_t(h)));
            // A different seed per plane gives planes different content, yet the same on each run.
            // The top byte is used because the low bits of such a generator repeat quickly.
            uint32_t state = 777u + uint32_t(k);
            for (size_t i = 0; i < size_t(pitch) * size_t(h); ++i) {
                state = state * 1664525u + 1013904223u;
                p[i] = uint8_t(state >> 24);
            }
            data.push_back(p);
        }
    }
    ~planes() {
        for (uint8_t *p : data) free(p);
    }
    // The destructor frees the planes, so a copy would free them twice.
    planes(const planes &) = delete;
    planes &operator=(const planes &) = delete;
    // The descriptor borrows the planes and must not outlive this object; unused plane entries
    // stay zero.
    img_buffer buffer(uint32_t fourcc, int32_t w, int32_t h) const {
        img_buffer b;
        memset(&b, 0, sizeof b);
        b.type = img_type{fourcc, w, h, 0};
        for (size_t k = 0; k < data.size(); ++k) b.planes[k] = img_plane{data[k], pitch};
        return b;
    }
};

struct conversion {
    int slot;
    uint32_t src, dst;
    // Bytes are per pixel within one plane, so a row takes width times this value.
    int src_planes, src_bytes, dst_planes, dst_bytes;
};

void run_frames(benchmark::State &state, const conversion &c) {
    const int32_t w = 4096, h = 3072;
    korvan_host::runner r(loaded(), unsigned(state.range(0)));
    planes src(c.src_planes, w * c.src_bytes, h), dst(c.dst_planes, w * c.dst_bytes, h);
    const img_buffer s = src.buffer(c.src, w, h), d = dst.buffer(c.dst, w, h);
    color_params color;
    memset(&color, 0, sizeof color);
    color.saturation = color.gain_r = color.gain_g = color.gain_b = 1.0f;
    fast_demosaic_params fast{{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0};
    for (auto _ : state) {
        korvan_host::status st;
        switch (c.slot) {
            case 1: st = r.demosaic_hq(d, s, color); break;
            case 2: st = r.demosaic_fast(d, s, fast); break;
            case 3: st = r.plane_filter(d, s, 5, 10); break;
            default: st = r.yuv_to_rgb(d, s); break;
        }
        if (!st) {
            state.SkipWithError(st.message().c_str());
            // The benchmark library requires leaving the loop after SkipWithError.
            break;
        }
    }
    // One iteration counts 4096 * 3072 = 12,582,912 pixels.
    state.counters["Mpix/s"] = benchmark::Counter(double(w) * double(h) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// Powers of two below the CPU count, then the count itself: 6 CPUs give 1, 2, 4, 6, and 8 give 1,
// 2, 4, 8 without a duplicate.
void thread_counts(benchmark::internal::Benchmark *b) {
    const int all = int(korvan_host::hardware_threads());
    for (int t : {1, 2, 4, 8})
        if (t < all) b->Arg(t);
    b->Arg(all);
}

// Wall-clock time is needed because the workers' share does not appear in the calling thread's CPU
// time.
#define KORVAN_RUNNER_BENCH(name, ...)                                                         \
    void name(benchmark::State &state) { run_frames(state, conversion{__VA_ARGS__}); }       \
    BENCHMARK(name)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond)

KORVAN_RUNNER_BENCH(yuv8_to_bgr4, 6, fcc("YU8p"), fcc("BGR4"), 3, 1, 1, 4);
KORVAN_RUNNER_BENCH(yuv16_to_rgb6, 6, fcc("YUGp"), fcc("RGB6"), 3, 2, 1, 8);
KORVAN_RUNNER_BENCH(demosaic_fast_bgr4, 2, fcc("GRBG"), fcc("BGR4"), 1, 1, 1, 4);
KORVAN_RUNNER_BENCH(demosaic_hq8_bgr4, 1, fcc("GRBG"), fcc("BGR4"), 1, 1, 1, 4);
KORVAN_RUNNER_BENCH(demosaic_hq16_yugp, 1, fcc("RG16"), fcc("YUGp"), 1, 2, 3, 2);
KORVAN_RUNNER_BENCH(plane_filter8_yu8p, 3, fcc("YU8p"), fcc("YU8p"), 3, 1, 3, 1);
KORVAN_RUNNER_BENCH(plane_filter16_yugp, 3, fcc("YUGp"), fcc("YUGp"), 3, 2, 3, 2);

}  // namespace

BENCHMARK_MAIN();
