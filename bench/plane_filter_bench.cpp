// Plane filter throughput, single thread, for each kernel choice and both
// depths, luma alone ("Y800", "Y16 ") and with the chroma mean filter
// ("YU8p", "YUGp"), beside OpenCV on the same planes: its 5x5 box filter and
// an unsharp mask (5x5 Gaussian blur, then addWeighted), and a memcpy moving
// as many bytes as the filter reads and writes (the bandwidth limit).
//
//   plane_filter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include "plane_filter/plane_filter.h"

#ifdef KORVAN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Source and destination planes of one depth, rows packed, 64-byte aligned,
// the source filled with noise around a smooth ramp so that the edge
// measure takes every value.
struct bench_planes {
    int w, h, bytes, planes;
    uint8_t *src[3] = {};
    uint8_t *dst[3] = {};
    bench_planes(int width, int height, int bytes_per_sample, int plane_count)
        : w(width), h(height), bytes(bytes_per_sample), planes(plane_count) {
        uint32_t state = 12345;
        for (int k = 0; k < planes; ++k) {
            src[k] = static_cast<uint8_t *>(aligned_alloc(64, plane_bytes()));
            dst[k] = static_cast<uint8_t *>(aligned_alloc(64, plane_bytes()));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    state = state * 1664525u + 1013904223u;
                    const int ramp = ((x + y) * 255) / (w + h), noise = int(state >> 28) - 8;
                    const int v = ramp + noise < 0 ? 0 : ramp + noise > 255 ? 255 : ramp + noise;
                    uint8_t *p = src[k] + (size_t(y) * size_t(w) + size_t(x)) * size_t(bytes);
                    if (bytes == 1) {
                        p[0] = uint8_t(v);
                    } else {
                        const int v16 = v * 257;
                        p[0] = uint8_t(v16);
                        p[1] = uint8_t(v16 >> 8);
                    }
                }
            memset(dst[k], 0, plane_bytes());
        }
    }
    ~bench_planes() {
        for (int k = 0; k < planes; ++k) {
            free(src[k]);
            free(dst[k]);
        }
    }
    bench_planes(const bench_planes &) = delete;
    bench_planes &operator=(const bench_planes &) = delete;
    size_t plane_bytes() const { return (size_t(w) * size_t(h) * size_t(bytes) + 63) & ~size_t(63); }
    size_t traffic() const { return 2 * size_t(w) * size_t(h) * size_t(bytes) * size_t(planes); }
    int32_t pitch() const { return w * bytes; }
};

void set_traffic(benchmark::State &state, const bench_planes &f) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.traffic()));
    state.counters["Mpix/s"] = benchmark::Counter(double(f.w) * double(f.h) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// Settings of each kernel choice; the chroma planes are mean-filtered for
// every non-zero strength and copied for strength 0.
constexpr int32_t settings[][2] = {
    {7, 12},  // noise reduction and sharpening
    {0, 12},  // noise reduction only
    {7, 0},   // sharpening only
};

// range: width, height, setting, planes (1 or 3)
template <int Bytes>
void plane_filter(benchmark::State &state) {
    const int planes = int(state.range(3));
    bench_planes f(int(state.range(0)), int(state.range(1)), Bytes, planes);
    const int32_t *s = settings[state.range(2)];
    img_buffer src{}, dst{};
    const uint32_t code = Bytes == 1 ? (planes == 3 ? KORVAN_FOURCC_YU8P : KORVAN_FOURCC_Y800)
                                     : (planes == 3 ? KORVAN_FOURCC_YUGP : KORVAN_FOURCC_Y16);
    src.type = dst.type = img_type{code, f.w, f.h, 0};
    for (int k = 0; k < planes; ++k) {
        src.planes[k] = img_plane{f.src[k], f.pitch()};
        dst.planes[k] = img_plane{f.dst[k], f.pitch()};
    }
    for (auto _ : state) {
        if (Bytes == 1)
            korvan::plane_filter8(dst, src, s[0], s[1]);
        else
            korvan::plane_filter16(dst, src, s[0], s[1]);
        benchmark::DoNotOptimize(f.dst[0]);
        benchmark::ClobberMemory();
    }
    set_traffic(state, f);
}

// Copies as many bytes as the filter of one plane of the depth reads and
// writes: the plane, once.
template <int Bytes>
void memcpy_limit(benchmark::State &state) {
    bench_planes f(int(state.range(0)), int(state.range(1)), Bytes, 1);
    const size_t n = f.traffic() / 2;
    for (auto _ : state) {
        memcpy(f.dst[0], f.src[0], n);
        benchmark::DoNotOptimize(f.dst[0]);
        benchmark::ClobberMemory();
    }
    set_traffic(state, f);
}

#ifdef KORVAN_HAVE_OPENCV
// range: width, height, planes (1: unsharp mask of the plane; 3: unsharp
// mask of Y and 5x5 box filter of U and V).
template <int Bytes>
void opencv_unsharp(benchmark::State &state) {
    cv::setNumThreads(1);
    const int planes = int(state.range(2));
    bench_planes f(int(state.range(0)), int(state.range(1)), Bytes, planes);
    const int type = Bytes == 1 ? CV_8UC1 : CV_16UC1;
    cv::Mat src[3], dst[3];
    for (int k = 0; k < planes; ++k) {
        src[k] = cv::Mat(f.h, f.w, type, f.src[k]);
        dst[k] = cv::Mat(f.h, f.w, type, f.dst[k]);
    }
    cv::Mat blurred(f.h, f.w, type);
    for (auto _ : state) {
        cv::GaussianBlur(src[0], blurred, cv::Size(5, 5), 0);
        cv::addWeighted(src[0], 2.0, blurred, -1.0, 0.0, dst[0]);
        for (int k = 1; k < planes; ++k) cv::boxFilter(src[k], dst[k], -1, cv::Size(5, 5));
        benchmark::DoNotOptimize(f.dst[0]);
        benchmark::ClobberMemory();
    }
    set_traffic(state, f);
}

template <int Bytes>
void opencv_box5(benchmark::State &state) {
    cv::setNumThreads(1);
    bench_planes f(int(state.range(0)), int(state.range(1)), Bytes, 1);
    const int type = Bytes == 1 ? CV_8UC1 : CV_16UC1;
    cv::Mat src(f.h, f.w, type, f.src[0]), dst(f.h, f.w, type, f.dst[0]);
    for (auto _ : state) {
        cv::boxFilter(src, dst, -1, cv::Size(5, 5));
        benchmark::DoNotOptimize(f.dst[0]);
        benchmark::ClobberMemory();
    }
    set_traffic(state, f);
}
#endif

constexpr int sizes[][2] = {{512, 64}, {1920, 1080}, {4096, 3072}};

void filter_cases(benchmark::internal::Benchmark *b) {
    for (int planes : {1, 3})
        for (int setting = 0; setting < 3; ++setting)
            for (const auto &size : sizes) b->Args({size[0], size[1], setting, planes});
    b->ArgNames({"w", "h", "setting", "planes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void frame_sizes(benchmark::internal::Benchmark *b) {
    for (const auto &size : sizes) b->Args({size[0], size[1]});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(plane_filter<1>)->Name("plane_filter8")->Apply(filter_cases);
BENCHMARK(plane_filter<2>)->Name("plane_filter16")->Apply(filter_cases);
#ifdef KORVAN_HAVE_OPENCV
void frame_sizes_and_planes(benchmark::internal::Benchmark *b) {
    for (int planes : {1, 3})
        for (const auto &size : sizes) b->Args({size[0], size[1], planes});
    b->ArgNames({"w", "h", "planes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(opencv_unsharp<1>)->Name("opencv_unsharp8")->Apply(frame_sizes_and_planes);
BENCHMARK(opencv_unsharp<2>)->Name("opencv_unsharp16")->Apply(frame_sizes_and_planes);
BENCHMARK(opencv_box5<1>)->Name("opencv_box5x5_8")->Apply(frame_sizes);
BENCHMARK(opencv_box5<2>)->Name("opencv_box5x5_16")->Apply(frame_sizes);
#endif
BENCHMARK(memcpy_limit<1>)->Name("memcpy_plane8")->Apply(frame_sizes);
BENCHMARK(memcpy_limit<2>)->Name("memcpy_plane16")->Apply(frame_sizes);

}  // namespace

BENCHMARK_MAIN();
