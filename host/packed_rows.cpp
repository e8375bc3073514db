#include "host/korvan_host.h"

#include <string.h>

#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define KORVAN_PACKED_ROW_VECTORS 1
#include "host/packed_rows.h"
#endif

namespace korvan_host {

namespace {

// One row of `width` pixels of In samples to Out samples, channels 0 and 2
// exchanged when Swap.
template <typename Sample, int In, int Out, bool Swap>
void move_row(const uint8_t *from, uint8_t *to, int32_t width) {
    const Sample *s = reinterpret_cast<const Sample *>(from);
    Sample *d = reinterpret_cast<Sample *>(to);
    for (int32_t x = 0; x < width; ++x, s += In, d += Out) {
        const Sample c0 = s[0], c1 = s[1], c2 = s[2];
        d[0] = Swap ? c2 : c0;
        d[1] = c1;
        d[2] = Swap ? c0 : c2;
        if (Out == 4) d[3] = s[3];
    }
}

using row_fn = void (*)(const uint8_t *, uint8_t *, int32_t);

template <typename Sample, int In>
row_fn row_for(bool swap, bool three) {
    if (In == 3 || three) return swap ? move_row<Sample, In, 3, true> : move_row<Sample, In, 3, false>;
    return swap ? move_row<Sample, In, In == 3 ? 3 : 4, true> : move_row<Sample, In, In == 3 ? 3 : 4, false>;
}

// Rows kept as the module wrote them.
template <int PixelBytes>
void copy_row(const uint8_t *from, uint8_t *to, int32_t width) {
    memcpy(to, from, size_t(width) * PixelBytes);
}

// The vector pass for a format and what is asked of it, where there is one;
// move_row is their model.
row_fn vector_row(uint32_t fourcc, bool swap, bool three) {
#if defined(KORVAN_PACKED_ROW_VECTORS)
    const packed_row_passes &p = packed_row_passes_for_processor();
    switch (fourcc) {
        case KORVAN_FOURCC_BGR3: return swap ? p.swap3_8 : copy_row<3>;
        case KORVAN_FOURCC_BGR4: return three ? nullptr : swap ? p.swap4_8 : copy_row<4>;
        case KORVAN_FOURCC_RGB6: return three ? (swap ? p.narrow_swap_16 : p.narrow_16) : swap ? p.swap4_16 : copy_row<8>;
        default: return nullptr;
    }
#else
    (void)fourcc, (void)swap, (void)three;
    return nullptr;
#endif
}

// Red and blue exchanged within 24-bit rows.
row_fn in_place_row() {
#if defined(KORVAN_PACKED_ROW_VECTORS)
    return packed_row_passes_for_processor().swap3_8_in_place;
#else
    return [](const uint8_t *from, uint8_t *to, int32_t width) {
        (void)from;
        for (int32_t x = 0; x < width; ++x) std::swap(to[3 * x], to[3 * x + 2]);
    };
#endif
}

}  // namespace

void packed_rows_sink::stripe_written(const img_buffer &written, int32_t first_row) const {
    const img_plane &p = written.planes[0];
    if (where() == rows::in_place) {
        // "BGR3" rows red first, where the module wrote them.
        const row_fn swap = in_place_row();
        for (int32_t r = 0; r < written.type.height; ++r) {
            uint8_t *row = p.data + int64_t(r) * p.pitch;
            swap(row, row, written.type.width);
        }
        return;
    }
    row_fn row = vector_row(written.type.fourcc, red_first_, three_);
    if (row == nullptr) {
        switch (written.type.fourcc) {
            case KORVAN_FOURCC_BGR3: row = row_for<uint8_t, 3>(red_first_, three_); break;
            case KORVAN_FOURCC_BGR4: row = row_for<uint8_t, 4>(red_first_, three_); break;
            case KORVAN_FOURCC_RGB6: row = row_for<uint16_t, 4>(red_first_, three_); break;
            default: return;
        }
    }
    for (int32_t r = 0; r < written.type.height; ++r)
        row(p.data + int64_t(r) * p.pitch, data_ + (int64_t(first_row) + r) * pitch_, written.type.width);
#if defined(KORVAN_PACKED_ROW_VECTORS)
    // The vector passes' streaming stores, ordered before whatever the
    // runner does next.
    packed_rows_fence();
#endif
}

}  // namespace korvan_host
