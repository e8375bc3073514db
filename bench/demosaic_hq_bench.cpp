// High-quality demosaic throughput, single thread, every destination at
// both depths, beside OpenCV's edge-aware and VNG Bayer demosaics on the
// same frames and a memcpy moving as many bytes as the largest conversion
// of each depth reads and writes.
//
//   demosaic_hq_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/pipeline_params.h"

#include "demosaic_hq/demosaic_hq.h"

#ifdef KORVAN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One 64-byte aligned block of noise-like bytes.
struct bench_buffer {
    size_t size;
    uint8_t *data;
    // size keeps the requested count while the allocation is rounded up to a multiple of 64.
    // Filling the block also maps its pages before any timing, which matters for destinations as
    // much as for sources.
    explicit bench_buffer(size_t n) : size(n), data(static_cast<uint8_t *>(aligned_alloc(64, (n + 63) & ~size_t(63)))) {
        uint32_t state = 12345;
        for (size_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            data[i] = uint8_t(state >> 24);
        }
    }
    ~bench_buffer() { free(data); }
    // Copying is disabled because each object frees its own block; this also rules out storing the
    // buffers by value in a growing vector.
    bench_buffer(const bench_buffer &) = delete;
    bench_buffer &operator=(const bench_buffer &) = delete;
};

// One row describes a destination layout completely enough for demosaic_hq to size the planes, set
// the pitches and pick the source depth and the kernel.
struct hq_destination {
    uint32_t fourcc;
    int planes;
    int pixel_bytes;  // per plane
    bool eight_bit_source;
};

const hq_destination yugp{KORVAN_FOURCC_YUGP, 3, 2, false}, rgb6{KORVAN_FOURCC_RGB6, 1, 8, false},
    yu8p{KORVAN_FOURCC_YU8P, 3, 1, true}, bgr4{KORVAN_FOURCC_BGR4, 1, 4, true}, bgr3{KORVAN_FOURCC_BGR3, 1, 3, true};

// bytes_per_pixel must count bytes read plus bytes written, so that the rates of the kernels,
// OpenCV and memcpy can be compared.
void report(benchmark::State &state, int w, int h, size_t bytes_per_pixel) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * int64_t(h) * int64_t(bytes_per_pixel));
    state.counters["Mpix/s"] = benchmark::Counter(double(w) * double(h) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void demosaic_hq(benchmark::State &state, const hq_destination &d) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const int sample_bytes = d.eight_bit_source ? 1 : 2;
    bench_buffer src(size_t(w) * size_t(h) * size_t(sample_bytes));
    // Holds pointers because bench_buffer can't be copied or moved. The vector does not own them,
    // so they are deleted at the end of the function.
    std::vector<bench_buffer *> planes;
    img_buffer dst{}, in{};
    in.type = img_type{d.eight_bit_source ? KORVAN_FOURCC_RGGB : KORVAN_FOURCC_RG16, w, h, 0};
    // The pitch is in bytes, not samples: a 1920 pixel row of 16-bit samples takes 3840.
    in.planes[0] = img_plane{src.data, w * sample_bytes};
    dst.type = img_type{d.fourcc, w, h, 0};
    for (int p = 0; p < d.planes; ++p) {
        // Each plane gets its own aligned block; a destination with one plane passes through here
        // once.
        planes.push_back(new bench_buffer(size_t(w) * size_t(h) * size_t(d.pixel_bytes)));
        dst.planes[p] = img_plane{planes.back()->data, w * d.pixel_bytes};
    }
    const color_params params = pipeline_params();
    // The source depth picks the kernel, and it must agree with the sample size and the format
    // code set above.
    for (auto _ : state) {
        (d.eight_bit_source ? korvan::demosaic_hq8 : korvan::demosaic_hq16)(&dst, &in, &params);
        benchmark::ClobberMemory();
    }
    // Source sample plus all planes: yugp gives 2 + 3 * 2 = 8 bytes per pixel, bgr4 gives 1 + 1 *
    // 4 = 5.
    report(state, w, h, size_t(sample_bytes + d.planes * d.pixel_bytes));
    for (bench_buffer *b : planes) delete b;
}

// The traffic of the widest conversion of a depth: 8-bit to "BGR4" (1 + 4
// bytes per pixel), 16-bit to "RGB6" (2 + 8), half of it read, half written.
void memcpy_limit(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const size_t per_pixel = size_t(state.range(2));
    // The division comes last because per_pixel may be odd: 5 / 2 alone would cut 2.5 to 2. For
    // 4096x3072 and 5 bytes, n is 31457280.
    const size_t n = size_t(w) * size_t(h) * per_pixel / 2;
    bench_buffer a(n), b(n);
    for (auto _ : state) {
        memcpy(b.data, a.data, n);
        benchmark::ClobberMemory();
    }
    report(state, w, h, per_pixel);
}

#ifdef KORVAN_HAVE_OPENCV
// cvtColor Bayer demosaics of 8-bit (sample_bytes 1) or 16-bit mosaics.
void opencv_bayer(benchmark::State &state, int code, int sample_bytes) {
    // Keeps OpenCV from spreading the conversion over its own threads, which would spoil the
    // single-thread comparison.
    cv::setNumThreads(1);
    const int w = int(state.range(0)), h = int(state.range(1));
    bench_buffer src(size_t(w) * size_t(h) * size_t(sample_bytes));
    cv::Mat in(h, w, sample_bytes == 1 ? CV_8UC1 : CV_16UC1, src.data);
    // Unlike the input, which wraps src, this matrix owns its memory. It is allocated once with
    // the result's size and type, so cvtColor reuses it on each pass.
    cv::Mat out(h, w, sample_bytes == 1 ? CV_8UC3 : CV_16UC3);
    for (auto _ : state) {
        cv::cvtColor(in, out, code);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    // One source sample and three destination samples per pixel: 4 bytes at 8 bits, 8 bytes at 16
    // bits.
    report(state, w, h, size_t(sample_bytes * 4));
}
#endif

void frame_sizes(benchmark::internal::Benchmark *b) {
    b->Args({1920, 1080})->Args({4096, 3072})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The second macro argument only names the run; the third is passed to demosaic_hq as d.
BENCHMARK_CAPTURE(demosaic_hq, hq16_yugp, yugp)->Apply(frame_sizes);
BENCHMARK_CAPTURE(demosaic_hq, hq16_rgb6, rgb6)->Apply(frame_sizes);
BENCHMARK_CAPTURE(demosaic_hq, hq8_yu8p, yu8p)->Apply(frame_sizes);
BENCHMARK_CAPTURE(demosaic_hq, hq8_bgr4, bgr4)->Apply(frame_sizes);
BENCHMARK_CAPTURE(demosaic_hq, hq8_bgr3, bgr3)->Apply(frame_sizes);
#ifdef KORVAN_HAVE_OPENCV
// The last argument is sample_bytes, which selects the matrix types; 1 means 8-bit and 2 means
// 16-bit.
BENCHMARK_CAPTURE(opencv_bayer, EA8, cv::COLOR_BayerRG2BGR_EA, 1)->Apply(frame_sizes);
BENCHMARK_CAPTURE(opencv_bayer, VNG8, cv::COLOR_BayerRG2BGR_VNG, 1)->Apply(frame_sizes);
BENCHMARK_CAPTURE(opencv_bayer, EA16, cv::COLOR_BayerRG2BGR_EA, 2)->Apply(frame_sizes);
BENCHMARK_CAPTURE(opencv_bayer, bilinear16, cv::COLOR_BayerRG2BGR, 2)->Apply(frame_sizes);
#endif
// The third value is the per_pixel that memcpy_limit reads through range(2), 5 for the 8-bit limit
// and 10 for the 16-bit one. The shared frame_sizes sets only two values, so the arguments are
// listed here.
BENCHMARK(memcpy_limit)->Name("memcpy")->Args({4096, 3072, 5})->Args({4096, 3072, 10})
    ->ArgNames({"w", "h", "bytes"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
