// The pieces of the 5x5 neighbourhood that the plane filter's row kernels
// of both depths share: the five source rows, the vertical parts of a
// vector of columns, and the horizontal sums formed from them by lane
// shifts. Lanes are 16 bits wide for 8-bit samples (eight columns per
// vector) and 32 bits wide for 16-bit samples (four columns per vector).
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"
#include "simd/vec.h"

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {

// Source rows -2..2 around the row being filtered, reached through the
// signed pitch (so a negative pitch walks upwards in memory).
struct rows5 {
    const uint8_t *r[5];
};

KORVAN_INLINE rows5 rows_around(const uint8_t *src, int32_t pitch) {
    const intptr_t p = pitch;
    return rows5{{src - 2 * p, src - p, src, src + p, src + 2 * p}};
}

// Vertical parts of one vector of consecutive columns (per 128-bit lane of
// V: each lane holds its own run of columns, simd/vec.h).
template <typename V>
struct column_sums_of {
    V sum5;  // rows -2..2
    V sum3;  // rows -1..1
    V diff;  // row 1 - row -1
};
using column_sums = column_sums_of<__m128i>;

template <int Bits, typename V>
KORVAN_INLINE V add_lanes(V a, V b) {
    static_assert(Bits == 16 || Bits == 32, "16-bit or 32-bit lanes");
    if constexpr (Bits == 16)
        return vec::add16(a, b);
    else
        return vec::add32(a, b);
}

template <int Bits, typename V>
KORVAN_INLINE V sub_lanes(V a, V b) {
    if constexpr (Bits == 16)
        return vec::sub16(a, b);
    else
        return vec::sub32(a, b);
}

// One vector's worth of lanes from lane N of the pair lo, hi on.
template <int Bits, int N, typename V>
KORVAN_INLINE V lanes(V lo, V hi) {
    static_assert(N >= 0 && N * Bits <= 128, "shift within the pair");
    if constexpr (N == 0)
        return lo;
    else if constexpr (N * Bits == 128)
        return hi;
    else
        return vec::align_bytes<N * Bits / 8>(hi, lo);
}

// The 5x5 sums Z of one vector of outputs whose first is column First of
// lo.
template <int Bits, int First, typename V>
KORVAN_INLINE V box_sum(const column_sums_of<V> &lo, const column_sums_of<V> &hi) {
    const V s0 = lanes<Bits, First - 2>(lo.sum5, hi.sum5), s1 = lanes<Bits, First - 1>(lo.sum5, hi.sum5),
            s2 = lanes<Bits, First>(lo.sum5, hi.sum5), s3 = lanes<Bits, First + 1>(lo.sum5, hi.sum5),
            s4 = lanes<Bits, First + 2>(lo.sum5, hi.sum5);
    return add_lanes<Bits>(add_lanes<Bits>(add_lanes<Bits>(s0, s1), add_lanes<Bits>(s2, s3)), s4);
}

// The 5x5 sums of the two vectors of outputs that begin at column 2 of a
// and of b, for three consecutive vectors a, b, c, from sums of column
// pairs: Z(x) = P(x-2) + P(x) + V(x+2) with P(c) = V(c) + V(c+1).
template <typename V>
struct box_sum_pair_of {
    V lo, hi;
};
using box_sum_pair = box_sum_pair_of<__m128i>;

template <int Bits, typename V>
KORVAN_INLINE box_sum_pair_of<V> box_sums(const column_sums_of<V> &a, const column_sums_of<V> &b,
                                          const column_sums_of<V> &c) {
    const V pa = add_lanes<Bits>(a.sum5, lanes<Bits, 1>(a.sum5, b.sum5));
    const V pb = add_lanes<Bits>(b.sum5, lanes<Bits, 1>(b.sum5, c.sum5));
    // Only the first two lanes of P for c are needed, and c alone gives them.
    const V pc = add_lanes<Bits>(c.sum5, vec::bytes_down<Bits / 8>(c.sum5));
    return box_sum_pair_of<V>{
        add_lanes<Bits>(add_lanes<Bits>(pa, lanes<Bits, 2>(pa, pb)), lanes<Bits, 4>(a.sum5, b.sum5)),
        add_lanes<Bits>(add_lanes<Bits>(pb, lanes<Bits, 2>(pb, pc)), lanes<Bits, 4>(b.sum5, c.sum5))};
}

// The gradients of the inner 3x3 of one vector of outputs whose first is
// column First of lo: Gx from the three-row sums of the columns on either
// side, Gy from the row differences of the three columns.
template <int Bits, int First, typename V>
KORVAN_INLINE V gradient_x(const column_sums_of<V> &lo, const column_sums_of<V> &hi) {
    return sub_lanes<Bits>(lanes<Bits, First - 1>(lo.sum3, hi.sum3), lanes<Bits, First + 1>(lo.sum3, hi.sum3));
}

template <int Bits, int First, typename V>
KORVAN_INLINE V gradient_y(const column_sums_of<V> &lo, const column_sums_of<V> &hi) {
    return add_lanes<Bits>(add_lanes<Bits>(lanes<Bits, First - 1>(lo.diff, hi.diff), lanes<Bits, First>(lo.diff, hi.diff)),
                           lanes<Bits, First + 1>(lo.diff, hi.diff));
}

}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
