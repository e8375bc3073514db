// The calls of the module's transforms on frames, through the host runner.
#pragma once

#include <stdint.h>

#include "camera/frames/frames.h"
#include "host/korvan_host.h"
#include "korvan_img_filter.h"

namespace korvan_cli {

using korvan_camera::frame;

// A runner on `threads` threads (one per core when 0) from the program's
// one cache of runners, for as long as the lease is kept.
korvan_host::runner_cache::lease runner_on(unsigned threads);

// The transforms run on `threads` threads (one per core when 0), each frame
// cut into stripes by the host runner; the result is the same on any number
// of threads. A call the runner refuses is a cli_error.
// Slot-6, slot-2 and slot-1 calling forms.
void call_yuv_to_rgb(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src);
void call_demosaic_fast(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                        const fast_demosaic_params &params);
void call_demosaic_hq(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                      const color_params &params);
// Slot-3 calling form.
void call_plane_filter(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src,
                       int32_t sharpen_level, int32_t denoise_strength);

}  // namespace korvan_cli
