/*
 * Sends each transform call to a host runner with the requested thread count and turns a refusal
 * into a cli_error. Every call takes the same path: runner_on finds or creates the runner, the
 * frames are passed as descriptors, and check examines the returned status. Runners are shared by
 * all the calls and live until the process exits.
 */
#include "tools/transform_calls.h"

#include <stdio.h>

#include <map>
#include <memory>

#include "host/korvan_host.h"
#include "tools/cli_error.h"
#include "tools/module_host.h"

namespace korvan_cli {

using namespace korvan_camera;

namespace {

// One runner per thread count asked for, started on first use and kept.
korvan_host::runner &runner_on(unsigned asked) {
    static std::map<unsigned, std::unique_ptr<korvan_host::runner>> runners;
    // Zero is resolved before the lookup, so on 8 hardware threads, 0 and 8 share one runner.
    const unsigned threads = asked ? asked : korvan_host::hardware_threads();
    // A reference to the map's slot, so the reset below stores the runner in the map. The key is
    // the count asked for, not the count obtained, so a shortfall is reported once per count.
    std::unique_ptr<korvan_host::runner> &r = runners[threads];
    if (!r) {
        r.reset(new korvan_host::runner(module_host::get().runner_module(), threads));
        // Counts above the limit are cut to it; a system that starts fewer
        // threads than asked leaves the runner with those it has.
        if (r->threads() < threads)
            fprintf(stderr, "korvan-filter: running on %u threads, not %u (%s)\n", r->threads(), threads,
                    threads > korvan_host::thread_limit() ? "four per CPU this process may use at most"
                                                          : "the system started no more");
    }
    return *r;
}

// Throwing here means a normal return from the calls below implies an accepted conversion.
void check(const korvan_host::status &s) {
    if (!s) throw cli_error(exit_failure, "the conversion was refused: " + s.message());
}

}  // namespace

void call_yuv_to_rgb(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    check(runner_on(threads).yuv_to_rgb(fn, dst.descriptor(), src.descriptor()));
}

void call_demosaic_fast(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                        const fast_demosaic_params &params) {
    check(runner_on(threads).demosaic_fast(fn, dst.descriptor(), src.descriptor(), params));
}

void call_demosaic_hq(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                      const color_params &params) {
    check(runner_on(threads).demosaic_hq(fn, dst.descriptor(), src.descriptor(), params));
}

// The two levels are passed on as given; whatever the runner refuses surfaces through check.
void call_plane_filter(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                       int32_t sharpen_level, int32_t denoise_strength) {
    check(runner_on(threads).plane_filter(fn, dst.descriptor(), src.descriptor(), sharpen_level,
                                            denoise_strength));
}

}  // namespace korvan_cli
