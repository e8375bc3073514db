#include "gstreamer/bayer_widen.h"

#include <string.h>

namespace korvan_gst {

namespace {

template <int Bits>
void widen_rows(uint16_t *dst, ptrdiff_t dst_pitch, const uint8_t *src, ptrdiff_t src_pitch, int32_t width,
                int32_t height) {
    constexpr unsigned max = (1u << Bits) - 1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *s = src + y * src_pitch;
        uint16_t *d = reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(dst) + y * dst_pitch);
        for (int32_t x = 0; x < width; ++x) {
            uint16_t v;
            memcpy(&v, s + 2 * x, 2);  // rows need not be 2-byte aligned
            const unsigned c = v > max ? max : v;
            d[x] = uint16_t((c << (16 - Bits)) | (c >> (2 * Bits - 16)));
        }
    }
}

}  // namespace

void widen_bayer_to_16(uint16_t *dst, ptrdiff_t dst_pitch, const uint8_t *src, ptrdiff_t src_pitch,
                       int32_t width, int32_t height, int bits) {
    switch (bits) {
        case 10: widen_rows<10>(dst, dst_pitch, src, src_pitch, width, height); break;
        case 12: widen_rows<12>(dst, dst_pitch, src, src_pitch, width, height); break;
        case 14: widen_rows<14>(dst, dst_pitch, src, src_pitch, width, height); break;
        default: break;
    }
}

}  // namespace korvan_gst
