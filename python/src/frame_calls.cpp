#include "python/src/frame_calls.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "formats/format_registry.h"

namespace korvan_python {

namespace {

using korvan_host::error_kind;
using korvan_host::status;

std::string fourcc_name(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((code >> (8 * i)) & 0xFF);
    return "\"" + s + "\"";
}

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

// Rows first .. end - 1 of a frame of `rows` rows, split over the pool.
template <typename Rows>
void for_row_blocks(korvan_host::thread_pool &pool, int32_t rows, const Rows &work) {
    const int32_t block = 16;
    const unsigned blocks = unsigned((rows + block - 1) / block);
    pool.run(blocks, [&](unsigned k) {
        const int32_t first = int32_t(k) * block;
        work(first, std::min(rows, first + block));
    });
}

// Channels 0 and 2 of every pixel exchanged in place.
template <typename Sample, int Channels>
void swap_red_blue_rows(uint8_t *data, int64_t pitch, int32_t width, int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r) {
        Sample *p = reinterpret_cast<Sample *>(data + r * pitch);
        for (int32_t x = 0; x < width; ++x, p += Channels) std::swap(p[0], p[2]);
    }
}

void swap_red_blue(korvan_host::thread_pool &pool, const frame_ref &dst) {
    const plane_ref p = dst.planes[0];
    for_row_blocks(pool, dst.height, [&](int32_t first, int32_t end) {
        switch (dst.fourcc) {
            case KORVAN_FOURCC_BGR3: swap_red_blue_rows<uint8_t, 3>(p.data, p.pitch, dst.width, first, end); break;
            case KORVAN_FOURCC_BGR4: swap_red_blue_rows<uint8_t, 4>(p.data, p.pitch, dst.width, first, end); break;
            default: swap_red_blue_rows<uint16_t, 4>(p.data, p.pitch, dst.width, first, end); break;
        }
    });
}

// 16-bit four-channel rows (B, G, R, 65535) to three channels, in the
// module's order or with red first.
template <bool RedFirst>
void drop_fourth_rows(const uint8_t *from, int64_t from_pitch, uint8_t *to, int64_t to_pitch, int32_t width,
                      int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r) {
        const uint16_t *s = reinterpret_cast<const uint16_t *>(from + r * from_pitch);
        uint16_t *d = reinterpret_cast<uint16_t *>(to + r * to_pitch);
        for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[RedFirst ? 2 : 0];
            d[1] = s[1];
            d[2] = s[RedFirst ? 0 : 2];
        }
    }
}

// The frame in horizontal chunks through a scratch buffer of four-channel
// rows, each chunk narrowed to three channels while it is still in the
// cache. The chunks are stripes of the frame (their inner edges read the
// neighbouring rows), so the result is that of one call on the whole frame.
void run_through_scratch(worker_set &set, const korvan_host::module &module, int slot, const img_buffer &dst_full,
                         const img_buffer &src, const frame_ref &dst, packed_order order, const slot_call &call) {
    const int32_t w = dst.width, h = dst.height;
    const int64_t scratch_pitch = int64_t(w) * 8;
    // About 8 MB of scratch, and rows enough for every thread to have a few.
    const int64_t want_rows = std::max<int64_t>((8 << 20) / std::max<int64_t>(scratch_pitch, 1),
                                                int64_t(16) * set.runner.threads());
    const unsigned chunks = unsigned(std::max<int64_t>(1, (h + want_rows - 1) / want_rows));
    const std::vector<int32_t> bounds = korvan_host::runner::plan_stripes(slot, h, chunks);
    int32_t most_rows = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) most_rows = std::max(most_rows, bounds[k + 1] - bounds[k]);
    checked_pitch(scratch_pitch);
    // Eight bytes past a 16-byte boundary: the module then writes the scratch
    // with ordinary stores, which leave it in the cache for the pass after.
    std::vector<uint8_t> scratch(size_t(scratch_pitch) * size_t(most_rows) + 24);
    uint8_t *base = scratch.data() + ((16 - (uintptr_t(scratch.data()) & 15)) & 15) + 8;

    const int planes = korvan::format_of(src.type.fourcc).planes;
    const size_t count = bounds.size() - 1;
    for (size_t k = 0; k < count; ++k) {
        const int32_t first = bounds[k], rows = bounds[k + 1] - bounds[k];
        img_buffer s = src;
        s.type.height = rows;
        if (k > 0) s.flags |= rows_above_readable;
        if (k + 1 < count) s.flags |= rows_below_readable;
        for (int p = 0; p < planes; ++p)
            s.planes[p].data = src.planes[p].data + int64_t(first) * int64_t(src.planes[p].pitch);
        img_buffer d = dst_full;
        d.type.height = rows;
        d.planes[0] = {base, int32_t(scratch_pitch)};
        // Each chunk is a frame of its own height: its transform is
        // prepared for that.
        const status st = call(set.runner, module.prepare(slot, d.type, s.type), d, s);
        if (!st.ok()) throw_status(st);
        uint8_t *to = dst.planes[0].data + int64_t(first) * dst.planes[0].pitch;
        for_row_blocks(set.post_pool(), rows, [&](int32_t r0, int32_t r1) {
            if (order == packed_order::drop_fourth_rgb)
                drop_fourth_rows<true>(base, scratch_pitch, to, dst.planes[0].pitch, w, r0, r1);
            else
                drop_fourth_rows<false>(base, scratch_pitch, to, dst.planes[0].pitch, w, r0, r1);
        });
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
    borrowed_workers set(m, threads);
    if (order == packed_order::drop_fourth || order == packed_order::drop_fourth_rgb) {
        if (dst.width > 0 && dst.height > 0) run_through_scratch(*set, m.module(), slot, d, s, dst, order, call);
        return;
    }
    const status st = call(set->runner, t, d, s);
    if (!st.ok()) throw_status(st);
    if (order == packed_order::swap_red_blue && dst.width > 0 && dst.height > 0) swap_red_blue(set->post_pool(), dst);
}

}  // namespace korvan_python
