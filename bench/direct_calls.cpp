// direct_calls: the host runner called straight from C++ on numpy arrays,
// for bench/python_bench.py. It times one runner call inside C++ (no Python
// work in the measured span), so the benchmark can alternate it with the
// package's call on the same arrays in one process and one run.
//
//   direct_calls.load(avx1_module_path) -> variant name
//   direct_calls.call(case, dst, src, threads) -> seconds of one runner call
// case: hq8 (RGGB to BGR3), hq16 (RG16 to RGB6), fast (RGGB to BGR3),
// filter8 (Y800, sharpen 7, denoise 10), yuv8 (YU8p to BGR3); the
// high-quality demosaic with every colour stage on (bench/pipeline_params.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/pipeline_params.h"
#include "host/korvan_host.h"

namespace py = pybind11;

namespace {

korvan_host::module filter_module;
std::map<unsigned, std::unique_ptr<korvan_host::runner>> runners;

korvan_host::runner &runner_for(unsigned threads) {
    std::unique_ptr<korvan_host::runner> &r = runners[threads];
    if (!r) r.reset(new korvan_host::runner(filter_module, threads));
    return *r;
}

img_buffer buffer(uint32_t fourcc, const py::array &a, int planes, int32_t w, int32_t h) {
    img_buffer b{};
    b.type = {fourcc, w, h, 0};
    auto *data = static_cast<uint8_t *>(const_cast<void *>(a.data()));
    for (int k = 0; k < planes; ++k)
        b.planes[k] = {data + k * (planes > 1 ? a.strides(0) : 0), int32_t(a.strides(planes > 1 ? 1 : 0))};
    return b;
}

double call(const std::string &c, const py::array &dst, const py::array &src, unsigned threads) {
    const bool planar = c == "yuv8";
    const int32_t h = int32_t(src.shape(planar ? 1 : 0)), w = int32_t(src.shape(planar ? 2 : 1));
    korvan_host::runner &r = runner_for(threads);
    const color_params colour = pipeline_params();
    const fast_demosaic_params fast{};
    img_buffer d{}, s{};
    if (c == "hq8" || c == "fast") {
        s = buffer(KORVAN_FOURCC_RGGB, src, 1, w, h);
        d = buffer(KORVAN_FOURCC_BGR3, dst, 1, w, h);
    } else if (c == "hq16") {
        s = buffer(KORVAN_FOURCC_RG16, src, 1, w, h);
        d = buffer(KORVAN_FOURCC_RGB6, dst, 1, w, h);
    } else if (c == "filter8") {
        s = buffer(KORVAN_FOURCC_Y800, src, 1, w, h);
        d = buffer(KORVAN_FOURCC_Y800, dst, 1, w, h);
    } else if (c == "yuv8") {
        s = buffer(KORVAN_FOURCC_YU8P, src, 3, w, h);
        d = buffer(KORVAN_FOURCC_BGR3, dst, 1, w, h);
    } else {
        throw std::invalid_argument("unknown case " + c);
    }
    korvan_host::status st;
    std::chrono::steady_clock::time_point t0;
    {
        py::gil_scoped_release unlocked;
        t0 = std::chrono::steady_clock::now();
        if (c == "hq8" || c == "hq16") st = r.demosaic_hq(d, s, colour);
        else if (c == "fast") st = r.demosaic_fast(d, s, fast);
        else if (c == "filter8") st = r.plane_filter(d, s, 7, 10);
        else st = r.yuv_to_rgb(d, s);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st.ok()) throw std::runtime_error(st.message());
    return seconds;
}

}  // namespace

PYBIND11_MODULE(direct_calls, m) {
    m.def("load", [](const std::string &path) {
        const korvan_host::status st = filter_module.load_best_variant(path);
        if (!st.ok()) throw std::runtime_error(st.message());
        return std::string(korvan_host::variant_name(filter_module.loaded_variant()));
    });
    m.def("call", &call);
}
