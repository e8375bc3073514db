// The direct C++ calls that bench/python_bench.py measures the Python
// package against: the module loaded as the package loads it (the fastest
// variant beside the given AVX module) and every frame run through one
// host runner, into destinations allocated once.
//
// Names: CASE/WxH/threads:T with CASE one of hq8 (RGGB to BGR3), hq16 (RG16
// to RGB6), fast (RGGB to BGR3), filter8 (Y800, sharpen 7, denoise 10) and
// yuv8 (YU8p to BGR3), the high-quality demosaic with every colour stage on.
//
//   runner_calls_bench --module=PATH [--threads=1,15] [--sizes=4096x3072,640x480]
//                      [Google Benchmark options]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/pipeline_params.h"
#include "host/korvan_host.h"

namespace {

struct frame_case {
    const char *name;
    int slot;
    uint32_t src, dst;
    int src_bytes, dst_bytes, planes;  // bytes per sample of each plane, planes of the source
};

const frame_case cases[] = {
    {"hq8", korvan_slot_demosaic_hq, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 1, 3, 1},
    {"hq16", korvan_slot_demosaic_hq, KORVAN_FOURCC_RG16, KORVAN_FOURCC_RGB6, 2, 8, 1},
    {"fast", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 1, 3, 1},
    {"filter8", korvan_slot_plane_filter, KORVAN_FOURCC_Y800, KORVAN_FOURCC_Y800, 1, 1, 1},
    {"yuv8", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR3, 1, 3, 3},
};

korvan_host::module filter_module;

std::vector<unsigned> parse_list(const char *text) {
    std::vector<unsigned> v;
    for (const char *p = text; *p;) {
        char *end;
        v.push_back(unsigned(strtoul(p, &end, 10)));
        p = *end ? end + 1 : end;
    }
    return v;
}

void run_case(benchmark::State &state, const frame_case &c, int w, int h, unsigned threads) {
    const size_t plane = size_t(w) * size_t(h) * size_t(c.src_bytes);
    std::unique_ptr<uint8_t[]> src(new uint8_t[plane * size_t(c.planes) + 64]);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[size_t(w) * size_t(h) * size_t(c.dst_bytes) + 64]);
    uint32_t s = 12345;
    for (size_t i = 0; i < plane * size_t(c.planes); ++i) {
        s = s * 1664525u + 1013904223u;
        src[i] = uint8_t(s >> 24);
    }
    img_buffer in{}, out{};
    in.type = {c.src, w, h, 0};
    for (int k = 0; k < c.planes; ++k) in.planes[k] = {src.get() + size_t(k) * plane, w * c.src_bytes};
    out.type = {c.dst, w, h, 0};
    out.planes[0] = {dst.get(), w * c.dst_bytes};
    korvan_host::runner runner(filter_module, threads);
    const color_params colour = pipeline_params();
    const fast_demosaic_params fast{};
    auto call = [&] {
        switch (c.slot) {
            case korvan_slot_demosaic_hq: return runner.demosaic_hq(out, in, colour);
            case korvan_slot_demosaic_fast: return runner.demosaic_fast(out, in, fast);
            case korvan_slot_plane_filter: return runner.plane_filter(out, in, 7, 10);
            default: return runner.yuv_to_rgb(out, in);
        }
    };
    // One call before the clock starts: the destination's pages are mapped
    // and the runner's threads awake, as in a program that converts frame
    // after frame.
    const korvan_host::status first = call();
    if (!first.ok()) {
        state.SkipWithError(first.message().c_str());
        return;
    }
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(dst.get());
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string module_path;
    std::vector<unsigned> threads = {1, korvan_host::hardware_threads()};
    std::vector<std::pair<int, int>> sizes = {{4096, 3072}, {1920, 1080}, {640, 480}};
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--module=", 9) == 0) {
            module_path = argv[i] + 9;
        } else if (strncmp(argv[i], "--threads=", 10) == 0) {
            threads = parse_list(argv[i] + 10);
        } else if (strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            for (const char *p = argv[i] + 8; *p;) {
                int w = 0, h = 0, n = 0;
                if (sscanf(p, "%dx%d%n", &w, &h, &n) != 2) break;
                sizes.push_back({w, h});
                p += n;
                if (*p == ',') ++p;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (module_path.empty()) {
        fprintf(stderr, "runner_calls_bench: --module=PATH of korvan_img_filter_dll_avx1 is needed\n");
        return 2;
    }
    const korvan_host::status st = filter_module.load_best_variant(module_path);
    if (!st.ok()) {
        fprintf(stderr, "runner_calls_bench: %s\n", st.message().c_str());
        return 4;
    }
    benchmark::AddCustomContext("variant", korvan_host::variant_name(filter_module.loaded_variant()));
    for (const frame_case &c : cases)
        for (const auto &size : sizes)
            for (unsigned t : threads) {
                const std::string name = std::string(c.name) + "/" + std::to_string(size.first) + "x" +
                                         std::to_string(size.second) + "/threads:" + std::to_string(t);
                benchmark::RegisterBenchmark(name.c_str(), [&c, size, t](benchmark::State &s) {
                    run_case(s, c, size.first, size.second, t);
                })->UseRealTime()->Unit(benchmark::kMillisecond);
            }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
