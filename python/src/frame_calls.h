// The module's transforms on numpy arrays: the arrays' planes become the
// img_buffer descriptors of one frame, and the frame runs on a runner of
// the module's cache with the interpreter lock released. An output order
// the module does not write itself (red first, or 16-bit colour without
// the fourth channel) is made by the host's pass over each stripe, while
// the stripe is still in the cache.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "host/korvan_host.h"
#include "python/src/loaded_module.h"

namespace korvan_python {

// What happens to the module's packed colour output before the caller sees it.
enum class packed_order {
    as_written,      // B, G, R (, fourth channel)
    swap_red_blue,   // R, G, B (, fourth channel)
    drop_fourth,     // 16-bit B, G, R from the module's four channels
    drop_fourth_rgb  // 16-bit R, G, B from the module's four channels
};

// A plane as the caller's array holds it.
struct plane_ref {
    uint8_t *data;
    int64_t pitch;
};

struct frame_ref {
    uint32_t fourcc = 0;
    int32_t width = 0, height = 0;
    std::vector<plane_ref> planes;
};

// One slot's call on the runner, with the transform prepared for the
// buffers' image types, and the pass over each stripe when there is one.
using slot_call = std::function<korvan_host::status(korvan_host::runner &, const korvan_host::prepared_transform &,
                                                    const img_buffer &, const img_buffer &,
                                                    const korvan_host::stripe_sink *)>;

// Runs slot `slot` from `src` into `dst` on `threads` threads. The
// interpreter lock must be released by the caller. Throws std::invalid_argument
// for buffers or image types the module refuses, korvan_error for other failures.
void run_frame(loaded_module &m, unsigned threads, int slot, const frame_ref &dst, const frame_ref &src,
               packed_order order, const slot_call &call);

}  // namespace korvan_python
