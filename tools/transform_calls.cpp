#include "tools/transform_calls.h"

#include <map>
#include <memory>

#include "camera/file_io.h"
#include "host/korvan_host.h"
#include "tools/cli_error.h"
#include "tools/module_host.h"

namespace korvan_cli {

using namespace korvan_camera;

namespace {

// One runner per thread count asked for, started on first use and kept.
korvan_host::runner &runner_of_this_run() {
    static std::map<unsigned, std::unique_ptr<korvan_host::runner>> runners;
    const unsigned threads = settings().threads ? settings().threads : korvan_host::hardware_threads();
    std::unique_ptr<korvan_host::runner> &r = runners[threads];
    if (!r) r.reset(new korvan_host::runner(module_host::get().runner_module(), threads));
    return *r;
}

void check(const korvan_host::status &s) {
    if (!s) throw cli_error(exit_failure, "the conversion was refused: " + s.message());
}

}  // namespace

void call_yuv_to_rgb(transform_fn fn, const frame &dst, const frame &src) {
    check(runner_of_this_run().yuv_to_rgb(fn, dst.descriptor(), src.descriptor()));
}

void call_demosaic_fast(transform_fn fn, const frame &dst, const frame &src,
                        const fast_demosaic_params &params) {
    check(runner_of_this_run().demosaic_fast(fn, dst.descriptor(), src.descriptor(), params));
}

void call_demosaic_hq(transform_fn fn, const frame &dst, const frame &src, const color_params &params) {
    check(runner_of_this_run().demosaic_hq(fn, dst.descriptor(), src.descriptor(), params));
}

void call_plane_filter(transform_fn fn, const frame &dst, const frame &src, int32_t sharpen_level,
                       int32_t denoise_strength) {
    check(runner_of_this_run().plane_filter(fn, dst.descriptor(), src.descriptor(), sharpen_level,
                                            denoise_strength));
}

}  // namespace korvan_cli
