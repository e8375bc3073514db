#include "host/korvan_host.h"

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

}  // namespace

void packed_rows_sink::stripe_written(const img_buffer &written, int32_t first_row) const {
    row_fn row = nullptr;
    switch (written.type.fourcc) {
        case KORVAN_FOURCC_BGR3: row = row_for<uint8_t, 3>(red_first_, three_); break;
        case KORVAN_FOURCC_BGR4: row = row_for<uint8_t, 4>(red_first_, three_); break;
        case KORVAN_FOURCC_RGB6: row = row_for<uint16_t, 4>(red_first_, three_); break;
        default: return;
    }
    const img_plane &p = written.planes[0];
    for (int32_t r = 0; r < written.type.height; ++r)
        row(p.data + int64_t(r) * p.pitch, data_ + (int64_t(first_row) + r) * pitch_, written.type.width);
}

}  // namespace korvan_host
