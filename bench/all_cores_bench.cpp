// Every slot and pair the module offers, at 1920x1080 and 4096x3072, run as
// a user's program runs them: the module loaded by path and each frame cut
// into stripes on the host runner's threads. Beside them, in the same run
// and on the same thread counts:
//  - OpenCV's nearest operations, with OpenCV's own threads set to the count
//    (for the 8-bit high-quality demosaic VNG, of like quality, and the
//    faster edge-aware demosaic beside it; OpenCV has no 16-bit VNG);
//  - libyuv's conversions (libyuv has no threads of its own) on the same
//    stripes and the same kind of pool as the runner, restricted to AVX-level
//    CPU features and with all of them;
//  - the copy limit: a memcpy moving as many bytes per pixel as the
//    conversion reads and writes, cut into the same stripes on the same pool.
//
// Names: slotN/SRC-DST/options/WxH/threads:T for the module,
// opencv/..., libyuv/... and copy/<bytes>B/WxH/threads:T for the rest. The
// label of each module case says which peer and which copy it is measured
// against and whether it is bound by arithmetic or by memory; the counters
// "threads", "w" and "h" repeat the name's numbers. scripts/all_cores_report.py
// turns the JSON output into the chart and the README table.
//
//   all_cores_bench [--threads=1,2,4,8,15] [--stripes-per-thread=K] [--module=PATH]
//                   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                   --benchmark_out=all_cores.json --benchmark_out_format=json
// The default thread counts are 1, 2, 4, 8 and every core at 4096x3072,
// 1 and every core at 1920x1080; the runner cuts frames into its default
// number of stripes unless --stripes-per-thread says otherwise. Slots the
// module leaves empty are not run. The module is the fastest variant this
// processor runs (KORVAN_VARIANT forces one), or the file --module names;
// the report's context names it ("module_variant").
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/pipeline_params.h"

#include "formats/format_registry.h"
#include "host/korvan_host.h"
#include "host/thread_pool.h"

#ifdef KORVAN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef KORVAN_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#endif

namespace {

constexpr int max_width = 4096, max_height = 3072;
// Every plane of every case fits in 8 bytes per pixel of the largest frame.
constexpr size_t block_bytes = size_t(max_width) * max_height * 8;

size_t round64(size_t n) { return (n + 63) & ~size_t(63); }

struct aligned_block {
    uint8_t *p;
    explicit aligned_block(size_t n) : p(static_cast<uint8_t *>(aligned_alloc(64, round64(n)))) {
        if (p == nullptr) abort();
    }
    ~aligned_block() { free(p); }
    aligned_block(const aligned_block &) = delete;
    aligned_block &operator=(const aligned_block &) = delete;
};

// Source, 10-bit source (libyuv's 16-bit input) and destination blocks,
// shared by every case and filled once: noise in the source, 10-bit noise in
// the 10-bit source.
struct blocks {
    aligned_block src{block_bytes}, src10{block_bytes}, dst{block_bytes};
    blocks() {
        uint32_t s = 12345;
        for (size_t i = 0; i < block_bytes; ++i) {
            s = s * 1664525u + 1013904223u;
            src.p[i] = uint8_t(s >> 24);
        }
        uint16_t *w10 = reinterpret_cast<uint16_t *>(src10.p);
        for (size_t i = 0; i < block_bytes / 2; ++i) {
            s = s * 1664525u + 1013904223u;
            w10[i] = uint16_t((s >> 16) & 0x3FF);
        }
        memset(dst.p, 0, block_bytes);
    }
};

blocks &shared_blocks() {
    static blocks b;
    return b;
}

struct layout {
    int planes, bytes;  // planes, bytes per pixel of each plane
};

layout layout_of(uint32_t fourcc) {
    switch (fourcc) {
        case KORVAN_FOURCC_BG16: case KORVAN_FOURCC_GB16: case KORVAN_FOURCC_BA16: case KORVAN_FOURCC_RG16:
        case KORVAN_FOURCC_Y16: return {1, 2};
        case KORVAN_FOURCC_YU8P: return {3, 1};
        case KORVAN_FOURCC_YUGP: return {3, 2};
        case KORVAN_FOURCC_BGR3: return {1, 3};
        case KORVAN_FOURCC_BGR4: return {1, 4};
        case KORVAN_FOURCC_RGB6: return {1, 8};
        default: return {1, 1};  // 8-bit Bayer, "Y800"
    }
}

// A frame of `fourcc` at w x h in `base`: rows packed, planes one after
// another on 64-byte boundaries.
img_buffer frame_in(uint8_t *base, uint32_t fourcc, int w, int h) {
    const layout l = layout_of(fourcc);
    img_buffer b{};
    b.type = img_type{fourcc, w, h, 0};
    const size_t plane = round64(size_t(w) * size_t(h) * size_t(l.bytes));
    for (int k = 0; k < l.planes; ++k) b.planes[k] = img_plane{base + size_t(k) * plane, w * l.bytes};
    return b;
}

int traffic_of(uint32_t src, uint32_t dst) {
    const layout s = layout_of(src), d = layout_of(dst);
    return s.planes * s.bytes + d.planes * d.bytes;
}

std::string fourcc_name(uint32_t f) {
    std::string s = korvan::fourcc_text(f).text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ---- Threads ------------------------------------------------------------

unsigned stripes_per_thread = 0;  // 0: the runner's default

// A runner and a pool of the same size for the peers, kept for the run.
struct thread_context {
    korvan_host::runner runner;
    korvan_host::thread_pool pool;
    thread_context(const korvan_host::module &m, unsigned threads) : runner(m, threads), pool(threads) {
        if (stripes_per_thread > 0) runner.set_stripes(threads * stripes_per_thread);
    }
    // The stripes the runner cuts a frame of `height` rows into for `slot`.
    std::vector<int32_t> stripes(int slot, int32_t height) const {
        return korvan_host::runner::plan_stripes(slot, height, runner.stripes_per_frame());
    }
    // Runs work(first_row, rows) for every stripe on the pool.
    template <typename Work>
    void on_stripes(int slot, int32_t height, const Work &work) {
        const std::vector<int32_t> b = stripes(slot, height);
        pool.run(unsigned(b.size() - 1), [&](unsigned k) { work(b[k], b[k + 1] - b[k]); });
    }
};

korvan_host::module &filter_module() {
    static korvan_host::module m;
    return m;
}

thread_context &context_for(unsigned threads) {
    static std::map<unsigned, std::unique_ptr<thread_context>> contexts;
    std::unique_ptr<thread_context> &c = contexts[threads];
    if (!c) c.reset(new thread_context(filter_module(), threads));
    return *c;
}

// Seconds the threads of this process have spent runnable but waiting for a
// core (the second field of each thread's /proc schedstat), or a negative
// value where the kernel does not report it.
double core_wait_seconds() {
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    double total = 0;
    bool any = false;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
        FILE *f = fopen(path.c_str(), "r");
        if (f == nullptr) continue;
        unsigned long long on_cpu = 0, waiting = 0;
        if (fscanf(f, "%llu %llu", &on_cpu, &waiting) == 2) {
            total += double(waiting) * 1e-9;
            any = true;
        }
        fclose(f);
    }
    closedir(d);
    return any ? total : -1;
}

// Measures how much of the cases' thread time went to waiting for a core
// that other programs held: started before the timed loop, read after it.
struct core_wait_meter {
    double start = core_wait_seconds();
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    void report(benchmark::State &state, unsigned threads) const {
        const double end = core_wait_seconds();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        if (start >= 0 && end >= 0 && seconds > 0)
            state.counters["core_wait"] = (end - start) / (seconds * double(threads));
    }
};

void set_counters(benchmark::State &state, int w, int h, int traffic, unsigned threads) {
    const double pixels = double(w) * double(h) * double(state.iterations());
    state.SetItemsProcessed(int64_t(pixels));
    state.SetBytesProcessed(int64_t(pixels) * traffic);
    state.counters["Mpix/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    state.counters["threads"] = double(threads);
    state.counters["w"] = double(w);
    state.counters["h"] = double(h);
}

// ---- The module's cases ------------------------------------------------------

// Slot 2 option bits.
enum { opt_matrix = 1, opt_smooth = 2 };

struct module_case {
    int slot;
    uint32_t src, dst;
    int options;         // slot 2: option bits; slot 3: index into plane_settings
    const char *peer;    // family name of the peer, or "" for none
    const char *alt;     // a second peer, or ""
};

constexpr int32_t plane_settings[][2] = {{7, 12}};  // sharpen_level, denoise_strength

const module_case module_cases[] = {
    {1, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_YU8P, 0, "opencv/BayerRG2BGR_VNG8", "opencv/BayerRG2BGR_EA8"},
    {1, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4, 0, "opencv/BayerRG2BGR_VNG8", "opencv/BayerRG2BGR_EA8"},
    {1, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 0, "opencv/BayerRG2BGR_VNG8", "opencv/BayerRG2BGR_EA8"},
    {1, KORVAN_FOURCC_RG16, KORVAN_FOURCC_YUGP, 0, "opencv/BayerRG2BGR_EA16", ""},
    {1, KORVAN_FOURCC_RG16, KORVAN_FOURCC_RGB6, 0, "opencv/BayerRG2BGR_EA16", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR4, 0, "opencv/BayerBG2BGRA", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR4, opt_matrix, "opencv/BayerBG2BGRA", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR4, opt_smooth, "opencv/BayerBG2BGRA", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR4, opt_matrix | opt_smooth, "opencv/BayerBG2BGRA", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR3, 0, "opencv/BayerBG2BGR", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR3, opt_matrix, "opencv/BayerBG2BGR", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR3, opt_smooth, "opencv/BayerBG2BGR", ""},
    {2, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR3, opt_matrix | opt_smooth, "opencv/BayerBG2BGR", ""},
    {3, KORVAN_FOURCC_Y800, KORVAN_FOURCC_Y800, 0, "opencv/unsharp8", ""},
    {3, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P, 0, "opencv/unsharp8+box5x5x2", ""},
    {3, KORVAN_FOURCC_Y16, KORVAN_FOURCC_Y16, 0, "opencv/unsharp16", ""},
    {3, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_YUGP, 0, "opencv/unsharp16+box5x5x2", ""},
    {6, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR4, 0, "libyuv/I444ToARGB_native", "libyuv/I444ToARGB_avx"},
    {6, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR3, 0, "libyuv/I444ToRGB24_native", "libyuv/I444ToRGB24_avx"},
    {6, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_BGR4, 0, "libyuv/I410ToARGBMatrix_native",
     "libyuv/I410ToARGBMatrix_avx"},
    {6, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_BGR3, 0, "libyuv/I410ToARGBMatrix_native",
     "libyuv/I410ToARGBMatrix_avx"},
    {6, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_RGB6, 0, "", ""},
};

std::string options_name(const module_case &c) {
    switch (c.slot) {
        case 1: return "pipeline";
        case 2:
            return c.options == 0 ? "none"
                                  : std::string(c.options & opt_matrix ? "matrix" : "") +
                                        (c.options == (opt_matrix | opt_smooth) ? "+" : "") +
                                        (c.options & opt_smooth ? "smooth" : "");
        case 3:
            return "sharpen" + std::to_string(plane_settings[c.options][0]) + "+denoise" +
                   std::to_string(plane_settings[c.options][1]);
        default: return "none";
    }
}

// Whether the case's destination rows (all 64-byte aligned here) are
// written with streaming stores: the fast demosaic's 32-bit rows and every
// YUV conversion; in the variants with 256-bit blocks also the fast
// demosaic's 24-bit rows without the matrix, and in the others not 16-bit
// YUV to "BGR3". Ordinary stores read each destination line before writing
// it, so the other rows move their destination bytes twice.
bool streams(const module_case &c) {
    const korvan_host::variant v = filter_module().loaded_variant();
    const bool wide = v == korvan_host::variant::avx2 || v == korvan_host::variant::avx512;
    if (c.slot == 2) return c.dst == KORVAN_FOURCC_BGR4 || (wide && (c.options & opt_matrix) == 0);
    if (c.slot == 6) return wide || !(c.src == KORVAN_FOURCC_YUGP && c.dst == KORVAN_FOURCC_BGR3);
    return false;
}

// Arithmetic-bound cases are expected to scale with threads; the others to
// run near the copy limit.
bool arithmetic_bound(const module_case &c) {
    return c.slot == 1 || c.slot == 3 || (c.slot == 2 && c.options != 0);
}

korvan_host::status run_module_case(korvan_host::runner &r, const module_case &c, const img_buffer &dst,
                                    const img_buffer &src) {
    switch (c.slot) {
        case 1: {
            static const color_params params = pipeline_params();
            return r.demosaic_hq(dst, src, params);
        }
        case 2: {
            fast_demosaic_params params = {{80, 10, -20, 0, 64, 0, 30, 40, 20}, 0, 0};
            params.apply_matrix = (c.options & opt_matrix) != 0;
            params.smooth_green = (c.options & opt_smooth) != 0;
            return r.demosaic_fast(dst, src, params);
        }
        case 3: return r.plane_filter(dst, src, plane_settings[c.options][0], plane_settings[c.options][1]);
        default: return r.yuv_to_rgb(dst, src);
    }
}

void bench_module_case(benchmark::State &state, const module_case &c, int w, int h, unsigned threads) {
    blocks &b = shared_blocks();
    thread_context &t = context_for(threads);
    const img_buffer src = frame_in(b.src.p, c.src, w, h), dst = frame_in(b.dst.p, c.dst, w, h);
    const korvan_host::status first = run_module_case(t.runner, c, dst, src);
    if (!first) {
        state.SkipWithError(first.message().c_str());
        return;
    }
    const core_wait_meter wait;
    for (auto _ : state) {
        run_module_case(t.runner, c, dst, src);
        benchmark::ClobberMemory();
    }
    wait.report(state, threads);
    set_counters(state, w, h, traffic_of(c.src, c.dst), threads);
    state.SetLabel("order=" + std::to_string(&c - module_cases) + ";slot=" + std::to_string(c.slot) + ";pair=" + fourcc_name(c.src) + ">" + fourcc_name(c.dst) +
                   ";options=" + options_name(c) + ";peer=" + c.peer + ";alt=" + c.alt + ";copy=copy/" +
                   std::to_string(traffic_of(c.src, c.dst)) + "B;dst_bytes=" +
                   std::to_string(traffic_of(c.dst, c.dst) / 2) + ";stores=" + (streams(c) ? "streaming" : "plain") +
                   ";bound=" + (arithmetic_bound(c) ? "arithmetic" : "memory"));
}

// ---- Copy limit --------------------------------------------------------------

void bench_copy(benchmark::State &state, int traffic, int w, int h, unsigned threads) {
    blocks &b = shared_blocks();
    thread_context &t = context_for(threads);
    const size_t row = size_t(w) * size_t(traffic) / 2;  // half read, half written
    const uint8_t *from = b.src.p;
    uint8_t *to = b.dst.p;
    const core_wait_meter wait;
    for (auto _ : state) {
        t.on_stripes(korvan_slot_yuv_to_rgb, h, [&](int32_t first, int32_t rows) {
            memcpy(to + size_t(first) * row, from + size_t(first) * row, size_t(rows) * row);
        });
        benchmark::ClobberMemory();
    }
    wait.report(state, threads);
    set_counters(state, w, h, traffic, threads);
}

// ---- Peers -------------------------------------------------------------------

#ifdef KORVAN_HAVE_OPENCV
enum class cv_op { bayer, unsharp, unsharp_box };

struct opencv_case {
    const char *name;
    cv_op op;
    int code;  // cvtColor code for bayer
    int src_depth, src_planes, dst_channels;
};

const opencv_case opencv_cases[] = {
    {"opencv/BayerRG2BGR_VNG8", cv_op::bayer, cv::COLOR_BayerRG2BGR_VNG, CV_8U, 1, 3},
    {"opencv/BayerRG2BGR_EA8", cv_op::bayer, cv::COLOR_BayerRG2BGR_EA, CV_8U, 1, 3},
    {"opencv/BayerRG2BGR_EA16", cv_op::bayer, cv::COLOR_BayerRG2BGR_EA, CV_16U, 1, 3},
    {"opencv/BayerBG2BGRA", cv_op::bayer, cv::COLOR_BayerBG2BGRA, CV_8U, 1, 4},
    {"opencv/BayerBG2BGR", cv_op::bayer, cv::COLOR_BayerBG2BGR, CV_8U, 1, 3},
    {"opencv/unsharp8", cv_op::unsharp, 0, CV_8U, 1, 1},
    {"opencv/unsharp8+box5x5x2", cv_op::unsharp_box, 0, CV_8U, 3, 1},
    {"opencv/unsharp16", cv_op::unsharp, 0, CV_16U, 1, 1},
    {"opencv/unsharp16+box5x5x2", cv_op::unsharp_box, 0, CV_16U, 3, 1},
};

// Unsharp mask of plane 0 (5x5 Gaussian blur, then 2 x source - blur) and,
// for three planes, a 5x5 box filter of planes 1 and 2; cvtColor for Bayer.
void bench_opencv(benchmark::State &state, const opencv_case &c, int w, int h, unsigned threads) {
    blocks &b = shared_blocks();
    cv::setNumThreads(int(threads));
    const int bytes = c.src_depth == CV_8U ? 1 : 2;
    const size_t in_plane = round64(size_t(w) * size_t(h) * size_t(bytes));
    const size_t out_plane = round64(size_t(w) * size_t(h) * size_t(bytes) * size_t(c.dst_channels));
    cv::Mat in[3], out[3];
    for (int k = 0; k < c.src_planes; ++k) {
        in[k] = cv::Mat(h, w, CV_MAKETYPE(c.src_depth, 1), b.src.p + size_t(k) * in_plane);
        out[k] = cv::Mat(h, w, CV_MAKETYPE(c.src_depth, c.dst_channels), b.dst.p + size_t(k) * out_plane);
    }
    cv::Mat blurred(h, w, CV_MAKETYPE(c.src_depth, 1));
    const core_wait_meter wait;
    for (auto _ : state) {
        if (c.op == cv_op::bayer) {
            cv::cvtColor(in[0], out[0], c.code);
        } else {
            cv::GaussianBlur(in[0], blurred, cv::Size(5, 5), 0);
            cv::addWeighted(in[0], 2.0, blurred, -1.0, 0.0, out[0]);
            for (int k = 1; k < c.src_planes; ++k) cv::boxFilter(in[k], out[k], -1, cv::Size(5, 5));
        }
        benchmark::DoNotOptimize(out[0].data);
        benchmark::ClobberMemory();
    }
    wait.report(state, threads);
    set_counters(state, w, h, bytes * (c.src_planes + c.src_planes * c.dst_channels), threads);
    cv::setNumThreads(-1);
}
#endif

#ifdef KORVAN_HAVE_LIBYUV
// AVX-level features only: SSE2 to SSE4.2 and AVX, no AVX2, FMA or AVX-512.
constexpr int avx_level_cpu = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                              libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 |
                              libyuv::kCpuHasAVX;

enum class yuv_op { i444_to_argb, i444_to_rgb24, i410_to_argb };

struct libyuv_case {
    const char *name;
    yuv_op op;
    bool avx_only;
};

const libyuv_case libyuv_cases[] = {
    {"libyuv/I444ToARGB_native", yuv_op::i444_to_argb, false},
    {"libyuv/I444ToARGB_avx", yuv_op::i444_to_argb, true},
    {"libyuv/I444ToRGB24_native", yuv_op::i444_to_rgb24, false},
    {"libyuv/I444ToRGB24_avx", yuv_op::i444_to_rgb24, true},
    {"libyuv/I410ToARGBMatrix_native", yuv_op::i410_to_argb, false},
    {"libyuv/I410ToARGBMatrix_avx", yuv_op::i410_to_argb, true},
};

void bench_libyuv(benchmark::State &state, const libyuv_case &c, int w, int h, unsigned threads) {
    blocks &b = shared_blocks();
    thread_context &t = context_for(threads);
    libyuv::MaskCpuFlags(c.avx_only ? avx_level_cpu : -1);
    const bool wide = c.op == yuv_op::i410_to_argb;
    const img_buffer src = frame_in(wide ? b.src10.p : b.src.p, wide ? KORVAN_FOURCC_YUGP : KORVAN_FOURCC_YU8P, w, h);
    const img_buffer dst = frame_in(b.dst.p, c.op == yuv_op::i444_to_rgb24 ? KORVAN_FOURCC_BGR3 : KORVAN_FOURCC_BGR4, w, h);
    auto row = [](const img_buffer &f, int k, int32_t r) { return f.planes[k].data + intptr_t(r) * f.planes[k].pitch; };
    auto stripe = [&](int32_t first, int32_t rows) {
        uint8_t *d = row(dst, 0, first);
        const int dp = dst.planes[0].pitch;
        switch (c.op) {
            case yuv_op::i444_to_argb:
                libyuv::I444ToARGB(row(src, 0, first), src.planes[0].pitch, row(src, 1, first), src.planes[1].pitch,
                                   row(src, 2, first), src.planes[2].pitch, d, dp, w, rows);
                break;
            case yuv_op::i444_to_rgb24:
                libyuv::I444ToRGB24(row(src, 0, first), src.planes[0].pitch, row(src, 1, first), src.planes[1].pitch,
                                    row(src, 2, first), src.planes[2].pitch, d, dp, w, rows);
                break;
            case yuv_op::i410_to_argb: {
                auto p16 = [&](int k) { return reinterpret_cast<const uint16_t *>(row(src, k, first)); };
                const int sp = src.planes[0].pitch / 2;  // in samples
                libyuv::I410ToARGBMatrix(p16(0), sp, p16(1), sp, p16(2), sp, d, dp, &libyuv::kYuvJPEGConstants, w,
                                         rows);
                break;
            }
        }
    };
    const core_wait_meter wait;
    for (auto _ : state) {
        t.on_stripes(korvan_slot_yuv_to_rgb, h, stripe);
        benchmark::ClobberMemory();
    }
    wait.report(state, threads);
    const int traffic = (wide ? 6 : 3) + (c.op == yuv_op::i444_to_rgb24 ? 3 : 4);
    set_counters(state, w, h, traffic, threads);
    libyuv::MaskCpuFlags(-1);
}
#endif

// ---- Registration ----------------------------------------------------------

std::string case_suffix(int w, int h, unsigned threads) {
    return "/" + std::to_string(w) + "x" + std::to_string(h) + "/threads:" + std::to_string(threads);
}

void register_size(int w, int h, const std::vector<unsigned> &thread_counts) {
    const korvan_host::module &m = filter_module();
    for (unsigned threads : thread_counts) {
        const std::string suffix = case_suffix(w, h, threads);
        std::vector<int> traffics;
        for (const module_case &c : module_cases) {
            const transform_selector select = m.selector(c.slot);
            if (select == nullptr || select(img_type{c.dst, w, h, 0}, img_type{c.src, w, h, 0}) == nullptr)
                continue;
            traffics.push_back(traffic_of(c.src, c.dst));
            const std::string name = "slot" + std::to_string(c.slot) + "/" + fourcc_name(c.src) + "-" +
                                     fourcc_name(c.dst) + "/" + options_name(c) + suffix;
            benchmark::RegisterBenchmark(name.c_str(), [&c, w, h, threads](benchmark::State &s) {
                bench_module_case(s, c, w, h, threads);
            })->Unit(benchmark::kMillisecond)->UseRealTime();
        }
        std::sort(traffics.begin(), traffics.end());
        traffics.erase(std::unique(traffics.begin(), traffics.end()), traffics.end());
        for (int traffic : traffics)
            benchmark::RegisterBenchmark(("copy/" + std::to_string(traffic) + "B" + suffix).c_str(),
                                         [traffic, w, h, threads](benchmark::State &s) {
                                             bench_copy(s, traffic, w, h, threads);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#ifdef KORVAN_HAVE_OPENCV
        for (const opencv_case &c : opencv_cases)
            benchmark::RegisterBenchmark((c.name + suffix).c_str(), [&c, w, h, threads](benchmark::State &s) {
                bench_opencv(s, c, w, h, threads);
            })->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
#ifdef KORVAN_HAVE_LIBYUV
        for (const libyuv_case &c : libyuv_cases)
            benchmark::RegisterBenchmark((c.name + suffix).c_str(), [&c, w, h, threads](benchmark::State &s) {
                bench_libyuv(s, c, w, h, threads);
            })->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    }
}

std::vector<unsigned> parse_counts(const char *text) {
    std::vector<unsigned> counts;
    for (const char *p = text; *p;) {
        char *end = nullptr;
        const unsigned long n = strtoul(p, &end, 10);
        if (end == p || n == 0 || n > 1024) return {};
        counts.push_back(unsigned(n));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return {};
    }
    return counts;
}

std::string read_loadavg() {
    FILE *f = fopen("/proc/loadavg", "r");
    if (f == nullptr) return "unknown";
    char line[128] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    std::string s = got ? line : "unknown";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Core-seconds the machine spent busy (not idle, not waiting for I/O) since
// boot, from /proc/stat; negative where that cannot be read.
double busy_core_seconds() {
    FILE *f = fopen("/proc/stat", "r");
    if (f == nullptr) return -1;
    unsigned long long v[8] = {};
    const int got = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                           &v[5], &v[6], &v[7]);
    fclose(f);
    if (got < 5) return -1;
    const unsigned long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return double(busy) / double(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double wall_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char **argv) {
    std::string module_path = KORVAN_MODULE_FILE;
    bool module_given = false;
    std::vector<unsigned> counts;
    // Our own flags first; everything else goes to Google Benchmark.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strncmp(a, "--threads=", 10) == 0) {
            counts = parse_counts(a + 10);
            if (counts.empty()) {
                fprintf(stderr, "all_cores_bench: --threads wants a list of counts such as 1,2,4,8\n");
                return 2;
            }
        } else if (strncmp(a, "--stripes-per-thread=", 21) == 0) {
            const long k = strtol(a + 21, nullptr, 10);
            if (k < 1 || k > 64) {
                fprintf(stderr, "all_cores_bench: --stripes-per-thread wants 1..64\n");
                return 2;
            }
            stripes_per_thread = unsigned(k);
        } else if (strncmp(a, "--module=", 9) == 0) {
            module_path = a + 9;
            module_given = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // The fastest variant this processor runs (or the one KORVAN_VARIANT
    // names), unless --module names a file.
    const korvan_host::status loaded =
        module_given ? filter_module().load(module_path) : filter_module().load_best_variant(module_path);
    if (!loaded) {
        fprintf(stderr, "all_cores_bench: %s\n", loaded.message().c_str());
        return 4;
    }
    const unsigned all = korvan_host::hardware_threads();
    std::vector<unsigned> large = counts, small = counts;
    if (counts.empty()) {
        large = {1, 2, 4, 8, all};
        small = {1, all};
    }
    for (std::vector<unsigned> *v : {&large, &small}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    register_size(1920, 1080, small);
    register_size(4096, 3072, large);

    benchmark::AddCustomContext("module", filter_module().path());
    benchmark::AddCustomContext("module_variant", korvan_host::variant_name(filter_module().loaded_variant()));
    benchmark::AddCustomContext("cores", std::to_string(all));
    benchmark::AddCustomContext("loadavg_at_start", read_loadavg());
    benchmark::AddCustomContext("stripes_per_thread",
                                stripes_per_thread ? std::to_string(stripes_per_thread) : "runner default");
    const double busy0 = busy_core_seconds(), own0 = own_cpu_seconds(), wall0 = wall_seconds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double busy1 = busy_core_seconds(), own1 = own_cpu_seconds(), wall1 = wall_seconds();
    fprintf(stderr, "all_cores_bench: load average at the end: %s\n", read_loadavg().c_str());
    // What the rest of the machine took while the cases ran: busy cores
    // minus this program's own threads, averaged over the run.
    if (busy0 >= 0 && busy1 >= 0 && wall1 > wall0)
        fprintf(stderr, "all_cores_bench: other programs kept %.1f of %u cores busy on average\n",
                ((busy1 - busy0) - (own1 - own0)) / (wall1 - wall0), all);
    return 0;
}
