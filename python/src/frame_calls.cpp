#include "python/src/frame_calls.h"

#include <stdexcept>
#include <string>

#include "formats/format_registry.h"

namespace korvan_python {

namespace {

using korvan_host::error_kind;
using korvan_host::status;

std::string fourcc_name(uint32_t code) { return std::string("\"") + korvan::fourcc_text(code).text + "\""; }

int32_t checked_pitch(int64_t pitch) {
    if (pitch < INT32_MIN || pitch > INT32_MAX)
        throw std::invalid_argument("a row stride of " + std::to_string(pitch) +
                                    " bytes does not fit the module's 32-bit pitch");
    return int32_t(pitch);
}

img_buffer buffer_of(const frame_ref &f) {
    img_buffer b{};
    b.type = {f.fourcc, f.width, f.height, 0};
    for (size_t k = 0; k < f.planes.size() && k < 4; ++k)
        b.planes[k] = {f.planes[k].data, checked_pitch(f.planes[k].pitch)};
    return b;
}

void throw_status(const status &s) {
    switch (s.kind()) {
        case error_kind::pair_refused:
        case error_kind::bad_buffer:
        case error_kind::null_plane:
        case error_kind::overlapping_planes:
        case error_kind::in_place: throw std::invalid_argument(s.message());
        default: throw korvan_error(s.message());
    }
}

}  // namespace

void run_frame(loaded_module &m, unsigned threads, int slot, const frame_ref &dst, const frame_ref &src,
               packed_order order, const slot_call &call) {
    const img_buffer s = buffer_of(src);
    img_buffer d = buffer_of(dst);
    const korvan_host::prepared_transform t = m.module().prepare(slot, d.type, s.type);
    if (!t)
        throw std::invalid_argument("the module does not convert " + fourcc_name(src.fourcc) + " " +
                                    std::to_string(src.width) + "x" + std::to_string(src.height) + " to " +
                                    fourcc_name(dst.fourcc) + " " + std::to_string(dst.width) + "x" +
                                    std::to_string(dst.height));
    korvan_host::runner_cache::lease runner = m.borrow(threads);
    status st;
    if (order == packed_order::as_written) {
        st = call(*runner, t, d, s, nullptr);
    } else {
        // The module writes its own order, into the caller's rows or the
        // runner's scratch rows as the sink chooses; the pass puts each
        // stripe in order while it is still in the cache.
        const bool red_first = order == packed_order::swap_red_blue || order == packed_order::drop_fourth_rgb;
        const bool three = order == packed_order::drop_fourth || order == packed_order::drop_fourth_rgb;
        // The sink's own choice of rows suits transforms bound by their
        // arithmetic. The YUV conversion is bound by memory: 24-bit rows
        // put in order in the caller's frame would be streamed out by the
        // module and read back by the pass, so they go through scratch rows
        // too, and only the pass's stores reach memory.
        const korvan_host::packed_rows_sink sink =
            slot == korvan_slot_yuv_to_rgb
                ? korvan_host::packed_rows_sink(dst.planes[0].data, dst.planes[0].pitch, red_first, three)
                : korvan_host::packed_rows_sink(dst.fourcc, dst.planes[0].data, dst.planes[0].pitch, red_first,
                                                three);
        if (three) d.planes[0] = {nullptr, 0};
        st = call(*runner, t, d, s, &sink);
    }
    if (!st.ok()) throw_status(st);
}

}  // namespace korvan_python
