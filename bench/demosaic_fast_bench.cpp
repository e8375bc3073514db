// Fast demosaic throughput, single thread, beside OpenCV's bilinear Bayer
// conversions on the same frames and a memcpy moving as many bytes as a
// demosaic reads and writes (the bandwidth limit).
//
//   demosaic_fast_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include <benchmark/benchmark.h>

#include "demosaic_fast/demosaic_fast.h"

#ifdef KORVAN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A Bayer source and a destination of the given depth, rows packed,
// 64-byte aligned.
struct bench_frame {
    // Here bpp counts destination bytes per pixel; the source always takes one byte per pixel.
    int w, h, bpp;
    uint8_t *src = nullptr;
    uint8_t *dst = nullptr;
    // The member initializers run first, so w, h and bpp are already set when src_bytes() and
    // dst_bytes() size the blocks.
    bench_frame(int width, int height, int bytes_per_pixel) : w(width), h(height), bpp(bytes_per_pixel) {
        src = static_cast<uint8_t *>(aligned_alloc(64, src_bytes()));
        dst = static_cast<uint8_t *>(aligned_alloc(64, dst_bytes()));
        // A fixed seed gives every run the same noise. The top byte is taken because the low bits
        // of such a generator repeat after short periods.
        uint32_t state = 12345;
        for (size_t i = 0; i < src_bytes(); ++i) {
            state = state * 1664525u + 1013904223u;
            src[i] = uint8_t(state >> 24);
        }
        // Touches the destination's pages now, so that their first-use page faults don't fall into
        // the timed loop.
        memset(dst, 0, dst_bytes());
    }
    ~bench_frame() {
        free(src);
        free(dst);
    }
    // The frame owns both blocks; a copy would free them twice.
    bench_frame(const bench_frame &) = delete;
    bench_frame &operator=(const bench_frame &) = delete;
    // Rounded up to a multiple of 64, as aligned_alloc expects with that alignment: 100 bytes
    // become 128.
    size_t src_bytes() const { return (size_t(w) * size_t(h) + 63) & ~size_t(63); }
    size_t dst_bytes() const { return (size_t(w) * size_t(h) * size_t(bpp) + 63) & ~size_t(63); }
    // One byte read and bpp written per pixel, without the rounding: 512x64 at 4 bytes gives 32768
    // * 5 = 163840.
    size_t traffic() const { return size_t(w) * size_t(h) * size_t(1 + bpp); }
};

// Call it after the timed loop, when state.iterations() holds the final count.
void set_traffic(benchmark::State &state, const bench_frame &f) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.traffic()));
    state.counters["Mpix/s"] = benchmark::Counter(double(f.w) * double(f.h) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// Bits that combine with |, so 3 asks for both.
enum options { plain = 0, matrix = 1, smooth = 2 };

template <int Bpp>
void fast_demosaic(benchmark::State &state) {
    bench_frame f(int(state.range(0)), int(state.range(1)), Bpp);
    // The third argument exists only for cases registered through frame_sizes_with_options.
    const int opts = int(state.range(2));
    img_buffer src{};
    src.type = img_type{KORVAN_FOURCC_BA81, f.w, f.h, 0};
    src.planes[0] = img_plane{f.src, f.w};
    img_buffer dst{};
    dst.type = img_type{Bpp == 4 ? KORVAN_FOURCC_BGR4 : KORVAN_FOURCC_BGR3, f.w, f.h, 0};
    dst.planes[0] = img_plane{f.dst, f.w * Bpp};
    fast_demosaic_params params = {{80, 10, -20, 0, 64, 0, 30, 40, 20}, 0, 0};
    params.apply_matrix = (opts & matrix) != 0;
    params.smooth_green = (opts & smooth) != 0;
    for (auto _ : state) {
        // Bpp is a template constant, so this choice is settled at compile time and adds no work
        // to the loop.
        if (Bpp == 4)
            korvan::demosaic_fast_bgr4(dst, src, &params);
        else
            korvan::demosaic_fast_bgr3(dst, src, &params);
        benchmark::DoNotOptimize(f.dst);
        benchmark::ClobberMemory();
    }
    set_traffic(state, f);
}

// Copies as many bytes as a demosaic of the frame to Bpp bytes per pixel
// reads and writes in all: (source + destination) / 2 each way.
template <int Bpp>
void memcpy_limit(benchmark::State &state) {
    bench_frame f(int(state.range(0)), int(state.range(1)), Bpp);
    // 512x64 at 4 bytes copies 81920 bytes, which read and written make up the 163840 of
    // traffic().
    const size_t n = f.traffic() / 2;
    uint8_t *a = static_cast<uint8_t *>(aligned_alloc(64, (n + 63) & ~size_t(63)));
    uint8_t *b = static_cast<uint8_t *>(aligned_alloc(64, (n + 63) & ~size_t(63)));
    // Writing both blocks beforehand gives them real pages before timing starts.
    memset(a, 1, n);
    memset(b, 2, n);
    for (auto _ : state) {
        memcpy(b, a, n);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    // The frame serves only for its sizes here; counting its traffic keeps the rates comparable
    // with the demosaic's.
    set_traffic(state, f);
    free(a);
    free(b);
}

#ifdef KORVAN_HAVE_OPENCV
template <int Bpp>
void opencv_bayer(benchmark::State &state) {
    cv::setNumThreads(1);
    bench_frame f(int(state.range(0)), int(state.range(1)), Bpp);
    // Both Mats wrap the frame's memory without owning it. The destination already has the size
    // and type cvtColor produces, so it is written in place, not reallocated.
    cv::Mat src(f.h, f.w, CV_8UC1, f.src);
    cv::Mat dst(f.h, f.w, Bpp == 4 ? CV_8UC4 : CV_8UC3, f.dst);
    const int code = Bpp == 4 ? cv::COLOR_BayerBG2BGRA : cv::COLOR_BayerBG2BGR;
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    set_traffic(state, f);
}
#endif

// 512x64 fits in the L2 cache: the speed of the arithmetic alone.
void frame_sizes(benchmark::internal::Benchmark *b) {
    b->Args({512, 64})->Args({1920, 1080})->Args({4096, 3072})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void frame_sizes_with_options(benchmark::internal::Benchmark *b) {
    // Four option sets times three sizes make 12 cases, with opts last so that it arrives as
    // range(2).
    for (int opts : {int(plain), int(matrix), int(smooth), matrix | smooth})
        for (auto size : {std::pair<int, int>{512, 64}, {1920, 1080}, {4096, 3072}})
            b->Args({size.first, size.second, opts});
    b->ArgNames({"w", "h", "opts"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(fast_demosaic<4>)->Name("demosaic_fast_bgr4")->Apply(frame_sizes_with_options);
BENCHMARK(fast_demosaic<3>)->Name("demosaic_fast_bgr3")->Apply(frame_sizes_with_options);
#ifdef KORVAN_HAVE_OPENCV
BENCHMARK(opencv_bayer<4>)->Name("opencv_BayerBG2BGRA")->Apply(frame_sizes);
BENCHMARK(opencv_bayer<3>)->Name("opencv_BayerBG2BGR")->Apply(frame_sizes);
#endif
BENCHMARK(memcpy_limit<4>)->Name("memcpy_bgr4_traffic")->Apply(frame_sizes);
BENCHMARK(memcpy_limit<3>)->Name("memcpy_bgr3_traffic")->Apply(frame_sizes);

}  // namespace

BENCHMARK_MAIN();
