/*
 * Picks a row loop compiled for the given depth and byte order, then runs it over the frame, eight
 * samples at a time and singly for the rest of a row. Both paths use the same arithmetic, so a
 * sample's result does not depend on its column.
 */
#include "gstreamer/bayer_widen.h"

#include <string.h>

#include <type_traits>

#include "simd/vec.h"

namespace korvan_gst {

namespace {

template <int Bits>
inline uint16_t widen_sample(uint16_t v) {
    constexpr unsigned max = (1u << Bits) - 1;
    const unsigned c = v > max ? max : v;
    // For 10 bits, 1023 gives 65472 | 63 = 65535; for 16 bits the second shift is 16, which leaves
    // 0 of c, so the sample passes unchanged.
    return uint16_t((c << (16 - Bits)) | (c >> (2 * Bits - 16)));
}

template <int Bits, bool BigEndian>
void widen_rows(uint16_t *dst, ptrdiff_t dst_pitch, const uint8_t *src, ptrdiff_t src_pitch, int32_t width,
                int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *s = src + y * src_pitch;
        uint16_t *d = reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(dst) + y * dst_pitch);
        int32_t x = 0;
        // Eight samples a step; min(v, max) as v - saturated(v - max).
        using namespace korvan::vec;
        using V = __m128i;
        const V max = set1_16<V>(int16_t((1 << Bits) - 1));
        for (; x + 8 <= width; x += 8) {
            V v = load<V>(s + 2 * x);
            // The swap comes before the clamp, which compares values in native order.
            if (BigEndian) v = bit_or(slli16<8>(v), srli16<8>(v));
            const V c = sub16(v, subs_u16(v, max));
            const V w = bit_or(slli16<16 - Bits>(c), srli16<2 * Bits - 16>(c));
            korvan::store16<korvan::store_kind::ordinary>(reinterpret_cast<uint8_t *>(d + x), w);
        }
        // The last width % 8 samples: a width of 1923 leaves three.
        for (; x < width; ++x) {
            uint16_t v;
            memcpy(&v, s + 2 * x, 2);  // rows need not be 2-byte aligned
            // The cast drops the bits shifted past 16: 0x1234 becomes 0x3412.
            if (BigEndian) v = uint16_t(v << 8 | v >> 8);
            d[x] = widen_sample<Bits>(v);
        }
    }
}

}  // namespace

void widen_bayer_to_16(uint16_t *dst, ptrdiff_t dst_pitch, const uint8_t *src, ptrdiff_t src_pitch,
                       int32_t width, int32_t height, int bits, bool big_endian) {
    // Passes the depth as a type, since the shift counts must be compile-time constants.
    auto rows = [&](auto bits_constant) {
        constexpr int b = decltype(bits_constant)::value;
        if (big_endian)
            widen_rows<b, true>(dst, dst_pitch, src, src_pitch, width, height);
        else
            widen_rows<b, false>(dst, dst_pitch, src, src_pitch, width, height);
    };
    switch (bits) {
        case 10: rows(std::integral_constant<int, 10>()); break;
        case 12: rows(std::integral_constant<int, 12>()); break;
        case 14: rows(std::integral_constant<int, 14>()); break;
        case 16: rows(std::integral_constant<int, 16>()); break;
        // Other depths leave dst untouched, with no error reported.
        default: break;
    }
}

}  // namespace korvan_gst
