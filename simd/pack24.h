// Shuffle tables built at compile time, and the packing of byte channels
// into 24-bit B, G, R pixels.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"
#include "simd/vec.h"

namespace korvan {

// A constant vector whose byte i is f(i), for a constexpr f; a negative
// value makes a shuffle write zero there.
template <typename F>
KORVAN_INLINE __m128i byte_table(F f) {
    return _mm_setr_epi8(char(f(0)), char(f(1)), char(f(2)), char(f(3)), char(f(4)), char(f(5)),
                         char(f(6)), char(f(7)), char(f(8)), char(f(9)), char(f(10)), char(f(11)),
                         char(f(12)), char(f(13)), char(f(14)), char(f(15)));
}

// Lane orders say where pixel p (0..15) of a run sits in a channel vector:
// byte(p). Pixels in column order, one byte each.
struct pixel_order {
    static constexpr int byte(int p) { return p; }
};

// The high bytes of eight 16-bit pixels (pixels 8..15 absent).
struct word_high_bytes {
    static constexpr int byte(int p) { return p < 8 ? 2 * p + 1 : -128; }
};

// 16 pixels of B, G, R bytes, 48 bytes, in each lane of V.
template <typename V>
struct bgr3_block {
    V v[3];
};

// Byte j of output vector k (byte 16k + j of the run) is channel (j + k)
// mod 3 of pixel (16k + j) / 3. For a given channel c and byte j only one
// k has that channel there, k = (c - j) mod 3, so one shuffle of channel c
// serves all three output vectors; each output vector then selects by
// j mod 3 among the three shuffled channels. Each channel has its own lane
// order; for a run of eight pixels the first 24 bytes are valid.
template <int Channel, typename Order, typename V>
KORVAN_INLINE V spread_channel(V channel) {
    constexpr auto pick = [](int j) constexpr {
        const int k = ((Channel - j) % 3 + 3) % 3;
        return Order::byte((16 * k + j - Channel) / 3);
    };
    return vec::shuffle8(channel, vec::each_lane<V>(byte_table(pick)));
}

template <typename OrderB, typename OrderG = OrderB, typename OrderR = OrderB, typename V>
KORVAN_INLINE bgr3_block<V> pack_bgr3(V b, V g, V r) {
    using vec::blendv8;
    const V bs = spread_channel<0, OrderB>(b), gs = spread_channel<1, OrderG>(g),
            rs = spread_channel<2, OrderR>(r);
    const V mod1 = vec::each_lane<V>(byte_table([](int j) constexpr { return j % 3 == 1 ? -1 : 0; }));
    const V mod2 = vec::each_lane<V>(byte_table([](int j) constexpr { return j % 3 == 2 ? -1 : 0; }));
    return bgr3_block<V>{{blendv8(blendv8(bs, gs, mod1), rs, mod2), blendv8(blendv8(gs, rs, mod1), bs, mod2),
                          blendv8(blendv8(rs, bs, mod1), gs, mod2)}};
}

}  // namespace korvan
