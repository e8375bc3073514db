// The channel passes as templates over the vector type, built once per
// instruction set (channel_passes_avx1.cpp, channel_passes_avx2.cpp).
#pragma once

#include <string.h>

#include "python/src/channel_passes.h"
#include "simd/vec.h"

namespace korvan_python {
// Internal to each file that builds them: the copies for each instruction
// set must not be merged by the linker.
namespace {
namespace passes {

using korvan::store_kind;
namespace vec = korvan::vec;

template <typename V>
KORVAN_INLINE void store(uint8_t *p, V v) {
    const V one[1] = {v};
    vec::store_lanes<store_kind::ordinary, 1>(p, one);
}

// Byte q of a 3-channel row with red and blue exchanged is byte q + 2
// (q % 3 == 0), q (green) or q - 2 (q % 3 == 2) of the row as written.
inline int swap3_source(int64_t q) { return q % 3 == 0 ? 2 : q % 3 == 2 ? -2 : 0; }

// The same as three byte masks per phase of a vector's first byte (its
// offset in the row modulo 3): which bytes come from the row shifted
// left by 2, not at all, or right by 2.
template <int Bytes>
struct swap3_masks {
    alignas(64) uint8_t m[3][3][Bytes];
    swap3_masks() {
        for (int phase = 0; phase < 3; ++phase)
            for (int j = 0; j < Bytes; ++j) {
                const int d = swap3_source(phase + j);
                for (int k = 0; k < 3; ++k) m[phase][k][j] = uint8_t(d == 2 * (k - 1) ? 0xFF : 0);
            }
    }
};

template <typename V>
KORVAN_INLINE V swap3_vector(const uint8_t *from, const V (&m)[3]) {
    return vec::bit_or(vec::bit_or(vec::bit_and(vec::load<V>(from - 2), m[0]), vec::bit_and(vec::load<V>(from), m[1])),
                       vec::bit_and(vec::load<V>(from + 2), m[2]));
}

template <typename V>
void swap3_8(const uint8_t *from, uint8_t *to, int32_t width) {
    constexpr int n = vec::bytes_of<V>;
    static const swap3_masks<n> table;
    const int64_t bytes = int64_t(width) * 3;
    // Three vectors a step, from byte 3n (a multiple of 3: each of the
    // three keeps its masks), whose loads reach 2 bytes to either side.
    int64_t p = 0;
    for (; p < 3 * n && p < bytes; ++p) to[p] = from[p + swap3_source(p)];
    if (p + 3 * n + 2 <= bytes) {
        V m[3][3];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) m[k][j] = vec::load<V>(table.m[(k * n) % 3][j]);
        for (; p + 3 * n + 2 <= bytes; p += 3 * n) {
            const V v0 = swap3_vector<V>(from + p, m[0]), v1 = swap3_vector<V>(from + p + n, m[1]),
                    v2 = swap3_vector<V>(from + p + 2 * n, m[2]);
            store(to + p, v0);
            store(to + p + n, v1);
            store(to + p + 2 * n, v2);
        }
    }
    for (; p < bytes; ++p) to[p] = from[p + swap3_source(p)];
}

// Pixels of `Bytes` bytes rearranged within each 16-byte lane by one
// shuffle; `order` gives the source byte of each byte of a lane.
template <typename V, int PixelBytes>
KORVAN_INLINE void shuffle_pixels(const uint8_t *from, uint8_t *to, int32_t width, const uint8_t (&order)[16]) {
    constexpr int n = vec::bytes_of<V>;
    const V pick = vec::each_lane<V>(vec::load<__m128i>(order));
    const int64_t bytes = int64_t(width) * PixelBytes;
    int64_t p = 0;
    for (; p + n <= bytes; p += n) store(to + p, vec::shuffle8(vec::load<V>(from + p), pick));
    for (; p < bytes; p += PixelBytes)
        for (int j = 0; j < PixelBytes; ++j) to[p + j] = from[p + order[j]];
}

template <typename V>
void swap4_8(const uint8_t *from, uint8_t *to, int32_t width) {
    static const uint8_t order[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
    shuffle_pixels<V, 4>(from, to, width, order);
}

template <typename V>
void swap4_16(const uint8_t *from, uint8_t *to, int32_t width) {
    static const uint8_t order[16] = {4, 5, 2, 3, 0, 1, 6, 7, 12, 13, 10, 11, 8, 9, 14, 15};
    shuffle_pixels<V, 8>(from, to, width, order);
}

// Two 8-byte pixels of a 16-byte load become 12 bytes; the 16-byte store
// reaches 4 bytes past them, which the next store overwrites, so the last
// pixels of the row are done one by one.
template <bool RedFirst>
void narrow_16(const uint8_t *from, uint8_t *to, int32_t width) {
    static const uint8_t order[16] = {RedFirst ? 4 : 0, RedFirst ? 5 : 1, 2, 3, RedFirst ? 0 : 4, RedFirst ? 1 : 5,
                                      RedFirst ? 12 : 8, RedFirst ? 13 : 9, 10, 11, RedFirst ? 8 : 12,
                                      RedFirst ? 9 : 13, 0x80, 0x80, 0x80, 0x80};
    const __m128i pick = vec::load<__m128i>(order);
    int32_t x = 0;
    for (; x + 4 <= width; x += 2)
        store(to + int64_t(x) * 6, vec::shuffle8(vec::load<__m128i>(from + int64_t(x) * 8), pick));
    for (; x < width; ++x)
        for (int j = 0; j < 6; ++j) to[int64_t(x) * 6 + j] = from[int64_t(x) * 8 + order[j]];
}

template <typename V>
constexpr channel_passes passes() {
    return {swap3_8<V>, swap4_8<V>, swap4_16<V>, narrow_16<false>, narrow_16<true>};
}

}  // namespace passes
}  // namespace
}  // namespace korvan_python
