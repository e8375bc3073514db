// The packed row passes as templates over the vector type, built once per
// instruction set (packed_rows_avx1.cpp, packed_rows_avx2.cpp).
#pragma once

#include <string.h>

#include <algorithm>

#include "host/packed_rows.h"
#include "simd/vec.h"

namespace korvan_host {
// Internal to each file that builds them: the copies for each instruction
// set must not be merged by the linker.
namespace {
namespace passes {

namespace vec = korvan::vec;

// The caller's rows are written with streaming stores, past the cache (the
// frame is not read back by the pass, and a store that fills a whole line
// then need not read it first). Every 16-byte unit of the row that starts
// on a 16-byte boundary is streamed, the units worked out byte by byte at
// the row's ends included: an ordinary store into a line that streaming
// stores have begun makes the processor write the part-filled line out and
// read it back, which costs more than the row's vector work. Only the bytes
// before the row's first boundary and after its last are stored one by
// one. The sink fences the stores once its stripe is done.
KORVAN_INLINE void stream(uint8_t *p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i *>(p), v); }
KORVAN_INLINE void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
#if defined(__AVX2__)
KORVAN_INLINE void stream(uint8_t *p, __m256i v) { _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v); }
KORVAN_INLINE void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
#endif

// Bytes from p on to the first address of `to` aligned to `align` bytes.
inline int64_t to_alignment(const uint8_t *to, int64_t p, int align) {
    return int64_t((uintptr_t(align) - (uintptr_t(to + p) & uintptr_t(align - 1))) & uintptr_t(align - 1));
}

// `count` bytes from `bytes` to `to`: where Stream, the whole 16-byte units
// from the first 16-byte boundary on by streaming stores, the rest by
// ordinary ones.
template <bool Stream>
KORVAN_INLINE void put_bytes(uint8_t *to, const uint8_t *bytes, int64_t count) {
    int64_t done = 0;
    if (Stream) {
        done = std::min(count, to_alignment(to, 0, 16));
        memcpy(to, bytes, size_t(done));
        for (; done + 16 <= count; done += 16) stream(to + done, korvan::vec::load<__m128i>(bytes + done));
    }
    memcpy(to + done, bytes + done, size_t(count - done));
}

// Byte j of a 3-channel row with red and blue exchanged is byte j + 2
// (j % 3 == 0), j (green) or j - 2 (j % 3 == 2) of the row as written.
inline int swap3_offset(int64_t j) { return j % 3 == 0 ? 2 : j % 3 == 2 ? -2 : 0; }

// The same as byte masks, for each phase of a vector's first byte (its
// offset in the row modulo 3): the bytes taken from the row 2 bytes further
// on, and those taken from 2 bytes back; the others are the row's own.
template <int Bytes>
struct swap3_masks {
    alignas(64) uint8_t ahead[3][Bytes];
    alignas(64) uint8_t behind[3][Bytes];
    swap3_masks() {
        for (int phase = 0; phase < 3; ++phase)
            for (int j = 0; j < Bytes; ++j) {
                ahead[phase][j] = uint8_t(swap3_offset(phase + j) == 2 ? 0xFF : 0);
                behind[phase][j] = uint8_t(swap3_offset(phase + j) == -2 ? 0xFF : 0);
            }
    }
};

// Bytes j0 .. j1 - 1 of a row with red and blue exchanged, into out.
KORVAN_INLINE void swap3_bytes(const uint8_t *from, uint8_t *out, int64_t j0, int64_t j1) {
    int phase = int(j0 % 3);
    for (int64_t j = j0; j < j1; ++j) {
        out[j - j0] = from[j + (phase == 0 ? 2 : phase == 2 ? -2 : 0)];
        phase = phase == 2 ? 0 : phase + 1;
    }
}

// `behind_bytes` is the vector 2 bytes before `from`, loaded before anything
// was stored there.
template <typename V>
KORVAN_INLINE V swap3_vector(const uint8_t *from, V behind_bytes, V ahead, V behind) {
    return vec::blendv8(vec::blendv8(vec::load<V>(from), vec::load<V>(from + 2), ahead), behind_bytes, behind);
}

template <typename V, bool Stream>
KORVAN_INLINE void put(uint8_t *p, V v) {
    if constexpr (Stream)
        stream(p, v);
    else
        store(p, v);
}

// Also in place (from == to): every vector's bytes are loaded before the
// store below them that would change them, and the bytes done one by one
// are taken before any store. In place the rows are the module's, still in
// the cache: ordinary stores keep them there (they reach memory later, as
// the module's own stores would have); into other rows, streaming stores.
template <typename V, bool Stream>
void swap3_8(const uint8_t *from, uint8_t *to, int32_t width) {
    constexpr int n = vec::bytes_of<V>;
    static const swap3_masks<n> masks;
    const int64_t bytes = int64_t(width) * 3;
    // Vectors from an aligned byte at least 2 bytes in (their loads reach 2
    // bytes to either side): three a step while they fit, then one.
    int64_t first = 2 + to_alignment(to, 2, n);
    if (first + n + 2 > bytes) first = bytes;
    const int64_t vectors = first < bytes ? (bytes - 2 - first) / n : 0;
    const int64_t end = first + vectors * n;
    uint8_t head[3 * n], tail[3 * n];
    swap3_bytes(from, head, 0, first);
    swap3_bytes(from, tail, end, bytes);
    int64_t p = first;
    if (p < end) {
        V behind_bytes = vec::load<V>(from + p - 2);
        const int phase = int(p % 3);
        const V a0 = vec::load<V>(masks.ahead[phase]), b0 = vec::load<V>(masks.behind[phase]);
        const V a1 = vec::load<V>(masks.ahead[(phase + n) % 3]), b1 = vec::load<V>(masks.behind[(phase + n) % 3]);
        const V a2 = vec::load<V>(masks.ahead[(phase + 2 * n) % 3]);
        const V b2 = vec::load<V>(masks.behind[(phase + 2 * n) % 3]);
        for (; p + 3 * n <= end; p += 3 * n) {
            const V v0 = swap3_vector<V>(from + p, behind_bytes, a0, b0);
            const V v1 = swap3_vector<V>(from + p + n, vec::load<V>(from + p + n - 2), a1, b1);
            const V v2 = swap3_vector<V>(from + p + 2 * n, vec::load<V>(from + p + 2 * n - 2), a2, b2);
            if (p + 3 * n < end) behind_bytes = vec::load<V>(from + p + 3 * n - 2);
            put<V, Stream>(to + p, v0);
            put<V, Stream>(to + p + n, v1);
            put<V, Stream>(to + p + 2 * n, v2);
        }
        for (; p < end; p += n) {
            const int k = int(p % 3);
            const V v = swap3_vector<V>(from + p, behind_bytes, vec::load<V>(masks.ahead[k]),
                                        vec::load<V>(masks.behind[k]));
            if (p + n < end) behind_bytes = vec::load<V>(from + p + n - 2);
            put<V, Stream>(to + p, v);
        }
    }
    put_bytes<Stream>(to, head, first);
    put_bytes<Stream>(to + end, tail, bytes - end);
}

// Pixels of PixelBytes bytes rearranged within each 16-byte lane by one
// shuffle; `order` gives the source byte of each byte of a lane. Streaming
// stores where the row's pixels can reach an aligned address.
template <typename V, int PixelBytes>
KORVAN_INLINE void shuffle_pixels(const uint8_t *from, uint8_t *to, int32_t width, const uint8_t (&order)[16]) {
    constexpr int n = vec::bytes_of<V>;
    const __m128i pick16 = vec::load<__m128i>(order);
    const V pick = vec::each_lane<V>(pick16);
    const int64_t bytes = int64_t(width) * PixelBytes;
    int64_t p = 0;
    auto pixels = [&](int64_t end) {
        for (; p < end; p += PixelBytes)
            for (int j = 0; j < PixelBytes; ++j) to[p + j] = from[p + order[j]];
    };
    auto unit = [&](int64_t at) { return vec::shuffle8(vec::load<__m128i>(from + at), pick16); };
    if (uintptr_t(to) % PixelBytes == 0) {
        // Pixels one by one up to a 16-byte boundary, 16-byte units up to
        // one of the vector's width, whole vectors, then 16-byte units.
        pixels(std::min(bytes, to_alignment(to, 0, 16)));
        for (; p + 16 <= bytes && to_alignment(to, p, n) != 0; p += 16) stream(to + p, unit(p));
        for (; p + n <= bytes; p += n) stream(to + p, vec::shuffle8(vec::load<V>(from + p), pick));
        for (; p + 16 <= bytes; p += 16) stream(to + p, unit(p));
        pixels(bytes);
    } else {
        for (; p + n <= bytes; p += n) store(to + p, vec::shuffle8(vec::load<V>(from + p), pick));
        pixels(bytes);
    }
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

// 16-bit four-channel pixels to three, on 128-bit vectors whatever the
// instruction set (joining 256-bit lanes takes moves across them, slower
// than the work they save): each 16-byte load (two pixels) is shuffled into
// 12 bytes, and four of those are joined into three 16-byte streaming
// stores by byte shifts (eight pixels a step). Rows of uint16 samples
// reach a 16-byte boundary within eight pixels. A row that is not even
// 2-byte aligned takes one ordinary 16-byte store per two pixels instead,
// each reaching 4 bytes past them, which the next store overwrites.
KORVAN_INLINE void narrow_step(const uint8_t *s, uint8_t *d, __m128i pick) {
    const __m128i c0 = vec::shuffle8(vec::load<__m128i>(s), pick);
    const __m128i c1 = vec::shuffle8(vec::load<__m128i>(s + 16), pick);
    const __m128i c2 = vec::shuffle8(vec::load<__m128i>(s + 32), pick);
    const __m128i c3 = vec::shuffle8(vec::load<__m128i>(s + 48), pick);
    stream(d, vec::bit_or(c0, vec::bytes_up<12>(c1)));
    stream(d + 16, vec::bit_or(vec::bytes_down<4>(c1), vec::bytes_up<8>(c2)));
    stream(d + 32, vec::bit_or(vec::bytes_down<8>(c2), vec::bytes_up<4>(c3)));
}

template <bool RedFirst>
void narrow_16(const uint8_t *from, uint8_t *to, int32_t width) {
    constexpr int step = 8;  // pixels a step
    static const uint8_t order[16] = {RedFirst ? 4 : 0, RedFirst ? 5 : 1, 2, 3, RedFirst ? 0 : 4, RedFirst ? 1 : 5,
                                      RedFirst ? 12 : 8, RedFirst ? 13 : 9, 10, 11, RedFirst ? 8 : 12,
                                      RedFirst ? 9 : 13, 0x80, 0x80, 0x80, 0x80};
    const __m128i pick = vec::load<__m128i>(order);
    int32_t x = 0;
    auto pixels = [&](int32_t end) {
        for (; x < end; ++x)
            for (int j = 0; j < 6; ++j) to[int64_t(x) * 6 + j] = from[int64_t(x) * 8 + order[j]];
    };
    if (uintptr_t(to) % 2 == 0) {
        while (x < width && (uintptr_t(to) + uintptr_t(x) * 6) % 16 != 0) pixels(x + 1);
        for (; x + step <= width; x += step) narrow_step(from + int64_t(x) * 8, to + int64_t(x) * 6, pick);
    } else {
        for (; x + 4 <= width; x += 2)
            store(to + int64_t(x) * 6, vec::shuffle8(vec::load<__m128i>(from + int64_t(x) * 8), pick));
    }
    pixels(width);
}

template <typename V>
constexpr packed_row_passes passes() {
    return {swap3_8<V, true>, swap3_8<V, false>, swap4_8<V>, swap4_16<V>, narrow_16<false>, narrow_16<true>};
}

}  // namespace passes
}  // namespace
}  // namespace korvan_host
