/*
 * Runs each transform on a runner borrowed from one cache shared by the whole program. Every call_
 * function follows the same path: runner_on lends a runner, the runner works on the frames'
 * descriptors, and check turns a refusal into an exception. Failures therefore reach the caller as
 * cli_error, not as a return value.
 */
#include "tools/transform_calls.h"

#include <stdio.h>

#include "host/korvan_host.h"
#include "tools/cli_error.h"
#include "tools/module_host.h"

namespace korvan_cli {

using namespace korvan_camera;

// A runner of the host library's cache for one call.
korvan_host::runner_cache::lease runner_on(unsigned asked) {
    // Built on the first call, so the module host is not asked for its module before a transform
    // needs it.
    static korvan_host::runner_cache runners(module_host::get().runner_module());
    // Zero is resolved first, so the comparison and the message below use a real count.
    const unsigned threads = asked ? asked : korvan_host::hardware_threads();
    korvan_host::runner_cache::lease r = runners.borrow(threads);
    if (!r) throw cli_error(exit_failure, "out of memory");
    // Counts above the limit are cut to it; a system that starts fewer
    // threads than asked leaves the runner with those it has. Said once.
    static bool told = false;
    if (r->active_threads() < threads && !told) {
        told = true;
        // The reason follows from the request: asking for 64 with a limit of 16 blames the limit,
        // while asking for 8 and getting 6 blames the system.
        fprintf(stderr, "korvan-filter: running on %u threads, not %u (%s)\n", r->active_threads(), threads,
                threads > korvan_host::thread_limit() ? "four per CPU this process may use at most"
                                                      : "the system started no more");
    }
    return r;
}

namespace {

void check(const korvan_host::status &s) {
    if (!s) throw cli_error(exit_failure, "the conversion was refused: " + s.message());
}

}  // namespace

// The lease is a temporary that lives to the end of the full statement, so the runner stays
// borrowed until the transform has returned and its status has been checked. The other calls rely
// on the same lifetime.
void call_yuv_to_rgb(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    check(runner_on(threads)->yuv_to_rgb(fn, dst.descriptor(), src.descriptor()));
}

void call_demosaic_fast(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                        const fast_demosaic_params &params) {
    check(runner_on(threads)->demosaic_fast(fn, dst.descriptor(), src.descriptor(), params));
}

void call_demosaic_hq(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                      const color_params &params) {
    check(runner_on(threads)->demosaic_hq(fn, dst.descriptor(), src.descriptor(), params));
}

void call_plane_filter(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                       int32_t sharpen_level, int32_t denoise_strength) {
    check(runner_on(threads)->plane_filter(fn, dst.descriptor(), src.descriptor(), sharpen_level,
                                            denoise_strength));
}

}  // namespace korvan_cli
