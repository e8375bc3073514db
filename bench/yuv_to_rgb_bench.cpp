// Planar YUV to packed RGB conversions at 1920x1080 and 4096x3072, single
// thread, beside a memcpy moving the same number of bytes and, when
// installed, libyuv's nearest conversions (restricted to AVX-level CPU
// features and unrestricted).
//
// Counters: items = pixels, so items_per_second is in pixels per second
// ("M/s" megapixels, "G/s" thousands of megapixels per second); bytes =
// source bytes + destination bytes per pixel (S + D: three planes in, one
// packed plane out), so bytes_per_second is the memory traffic the
// conversion needs at the least.
//
// The bandwidth limit of a conversion: memcpy/<S+D>B copies (S + D) / 2
// bytes per pixel of the frame from one buffer to another, reading and
// writing S + D bytes per pixel in all, the traffic of the conversion. The
// memcpy's time divided by the conversion's is the fraction of the limit
// the conversion reaches (above 1 when it beats the copy).
//
// Destinations are 64-byte aligned with pitches that are multiples of 64,
// so every conversion takes its streaming variant; the *_plain cases run
// the ordinary-store variants on the same frames.
//
// Compare in one run, e.g.
//   yuv_to_rgb_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <stdlib.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "yuv_to_rgb/yuv_to_rgb.h"

#if KORVAN_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#endif

namespace {

struct aligned_block {
    uint8_t *p = nullptr;
    explicit aligned_block(size_t bytes) {
        p = static_cast<uint8_t *>(aligned_alloc(64, (bytes + 63) / 64 * 64));
        if (p == nullptr) abort();
    }
    ~aligned_block() { free(p); }
    aligned_block(const aligned_block &) = delete;
    aligned_block &operator=(const aligned_block &) = delete;
};

int32_t pitch_for(int width, int bytes_per_pixel) { return (width * bytes_per_pixel + 63) / 64 * 64; }

// Every buffer of one frame size: 8-bit, 16-bit and 10-bit (in 16-bit
// words, for libyuv) source planes, a destination large enough for "RGB6"
// and the memcpy buffers. Kept for one size at a time.
struct frames {
    int width, height;
    int32_t pitch8, pitch16;
    aligned_block y8, u8, v8, y16, u16, v16, y10, u10, v10, dst, copy_from, copy_to;

    frames(int w, int h)
        : width(w),
          height(h),
          pitch8(pitch_for(w, 1)),
          pitch16(pitch_for(w, 2)),
          y8(size_t(pitch8) * h), u8(size_t(pitch8) * h), v8(size_t(pitch8) * h),
          y16(size_t(pitch16) * h), u16(size_t(pitch16) * h), v16(size_t(pitch16) * h),
          y10(size_t(pitch16) * h), u10(size_t(pitch16) * h), v10(size_t(pitch16) * h),
          dst(size_t(pitch_for(w, 8)) * h),
          copy_from(size_t(w) * h * 7), copy_to(size_t(w) * h * 7) {
        uint32_t s = 12345;
        auto next = [&s] { return s = s * 1664525u + 1013904223u; };
        const size_t n8 = size_t(pitch8) * h, n16 = size_t(pitch16) * h / 2;
        for (uint8_t *p : {y8.p, u8.p, v8.p})
            for (size_t i = 0; i < n8; ++i) p[i] = uint8_t(next() >> 24);
        for (uint8_t *p : {y16.p, u16.p, v16.p, y10.p, u10.p, v10.p}) {
            const uint32_t mask = (p == y10.p || p == u10.p || p == v10.p) ? 0x3FF : 0xFFFF;
            for (size_t i = 0; i < n16; ++i) {
                const uint32_t v = (next() >> 12) & mask;
                p[2 * i] = uint8_t(v);
                p[2 * i + 1] = uint8_t(v >> 8);
            }
        }
        memset(dst.p, 0, size_t(pitch_for(w, 8)) * h);
        memset(copy_from.p, 1, size_t(w) * h * 7);
        memset(copy_to.p, 0, size_t(w) * h * 7);
    }
};

frames &frames_for(int w, int h) {
    static std::unique_ptr<frames> current;
    if (!current || current->width != w || current->height != h) {
        current.reset();
        current.reset(new frames(w, h));
    }
    return *current;
}

void set_counters(benchmark::State &state, int w, int h, int bytes_per_pixel) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w) * h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * h * bytes_per_pixel);
}

using convert_fn = void(KORVAN_CDECL *)(img_buffer, img_buffer);

struct conversion {
    const char *name;
    convert_fn fn;
    int sample_bytes, pixel_bytes;
};

const conversion conversions[] = {
    {"yuv8_to_bgr4", korvan::yuv8_to_bgr4, 1, 4},
    {"yuv8_to_bgr4_plain", korvan::yuv8_to_bgr4_plain, 1, 4},
    {"yuv8_to_bgr3", korvan::yuv8_to_bgr3, 1, 3},
    {"yuv8_to_bgr3_plain", korvan::yuv8_to_bgr3_plain, 1, 3},
    {"yuv16_to_bgr4", korvan::yuv16_to_bgr4, 2, 4},
    {"yuv16_to_bgr4_plain", korvan::yuv16_to_bgr4_plain, 2, 4},
    {"yuv16_to_bgr3", korvan::yuv16_to_bgr3, 2, 3},
    {"yuv16_to_bgr3_plain", korvan::yuv16_to_bgr3_plain, 2, 3},
    {"yuv16_to_rgb6", korvan::yuv16_to_rgb6, 2, 8},
    {"yuv16_to_rgb6_plain", korvan::yuv16_to_rgb6_plain, 2, 8},
};

void run_conversion(benchmark::State &state, const conversion &c, int w, int h) {
    frames &f = frames_for(w, h);
    img_buffer dst{}, src{};
    dst.type = src.type = img_type{0, w, h, 0};
    dst.planes[0] = img_plane{f.dst.p, pitch_for(w, c.pixel_bytes)};
    const bool wide = c.sample_bytes == 2;
    const int32_t pitch = wide ? f.pitch16 : f.pitch8;
    src.planes[0] = img_plane{wide ? f.y16.p : f.y8.p, pitch};
    src.planes[1] = img_plane{wide ? f.u16.p : f.u8.p, pitch};
    src.planes[2] = img_plane{wide ? f.v16.p : f.v8.p, pitch};
    for (auto _ : state) {
        c.fn(dst, src);
        benchmark::ClobberMemory();
    }
    set_counters(state, w, h, 3 * c.sample_bytes + c.pixel_bytes);
}

// (S + D) / 2 bytes per pixel copied: S + D bytes of traffic per pixel.
void run_memcpy(benchmark::State &state, int traffic_per_pixel, int w, int h) {
    frames &f = frames_for(w, h);
    const size_t bytes = size_t(w) * h * traffic_per_pixel / 2;
    for (auto _ : state) {
        memcpy(f.copy_to.p, f.copy_from.p, bytes);
        benchmark::ClobberMemory();
    }
    set_counters(state, w, h, traffic_per_pixel);
}

#if KORVAN_HAVE_LIBYUV
// AVX-level features only: SSE2 to SSE4.2 and AVX, no AVX2, FMA or AVX-512.
constexpr int avx_level_cpu = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                              libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 |
                              libyuv::kCpuHasAVX;

enum class peer { i444_to_argb, i444_to_rgb24, i410_to_argb };

void run_libyuv(benchmark::State &state, peer which, bool avx_only, int w, int h) {
    frames &f = frames_for(w, h);
    libyuv::MaskCpuFlags(avx_only ? avx_level_cpu : -1);
    const int p8 = f.pitch8, p16 = f.pitch16 / 2;  // 16-bit strides in samples
    const auto y10 = reinterpret_cast<const uint16_t *>(f.y10.p);
    const auto u10 = reinterpret_cast<const uint16_t *>(f.u10.p);
    const auto v10 = reinterpret_cast<const uint16_t *>(f.v10.p);
    int traffic = 0;
    for (auto _ : state) {
        switch (which) {
            case peer::i444_to_argb:
                libyuv::I444ToARGB(f.y8.p, p8, f.u8.p, p8, f.v8.p, p8, f.dst.p, pitch_for(w, 4), w, h);
                break;
            case peer::i444_to_rgb24:
                libyuv::I444ToRGB24(f.y8.p, p8, f.u8.p, p8, f.v8.p, p8, f.dst.p, pitch_for(w, 3), w, h);
                break;
            case peer::i410_to_argb:
                libyuv::I410ToARGBMatrix(y10, p16, u10, p16, v10, p16, f.dst.p, pitch_for(w, 4),
                                         &libyuv::kYuvJPEGConstants, w, h);
                break;
        }
        benchmark::ClobberMemory();
    }
    switch (which) {
        case peer::i444_to_argb: traffic = 3 + 4; break;
        case peer::i444_to_rgb24: traffic = 3 + 3; break;
        case peer::i410_to_argb: traffic = 6 + 4; break;
    }
    set_counters(state, w, h, traffic);
    libyuv::MaskCpuFlags(-1);
}
#endif

void register_all() {
    // 512x64 fits in the L2 cache: the speed of the arithmetic alone.
    const int sizes[][2] = {{512, 64}, {1920, 1080}, {4096, 3072}};
    for (const auto &s : sizes) {
        const int w = s[0], h = s[1];
        const std::string size = "/" + std::to_string(w) + "x" + std::to_string(h);
        for (const conversion &c : conversions)
            benchmark::RegisterBenchmark((std::string(c.name) + size).c_str(),
                                         [&c, w, h](benchmark::State &st) { run_conversion(st, c, w, h); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        // Traffic per pixel of the conversions: 7, 6, 10, 9 and 14 bytes.
        for (int traffic : {6, 7, 9, 10, 14})
            benchmark::RegisterBenchmark(("memcpy/" + std::to_string(traffic) + "B" + size).c_str(),
                                         [traffic, w, h](benchmark::State &st) { run_memcpy(st, traffic, w, h); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#if KORVAN_HAVE_LIBYUV
        const struct {
            const char *name;
            peer which;
        } peers[] = {{"libyuv_I444ToARGB", peer::i444_to_argb},
                     {"libyuv_I444ToRGB24", peer::i444_to_rgb24},
                     {"libyuv_I410ToARGBMatrix", peer::i410_to_argb}};
        for (const auto &p : peers)
            for (bool avx_only : {true, false}) {
                const peer which = p.which;
                benchmark::RegisterBenchmark(
                    (std::string(p.name) + (avx_only ? "_avx" : "_native") + size).c_str(),
                    [which, avx_only, w, h](benchmark::State &st) { run_libyuv(st, which, avx_only, w, h); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
#endif
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
