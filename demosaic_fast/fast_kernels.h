// Row kernels of the fast demosaic: one template, specialised at build time
// for the row's Bayer phase, the matrix kind (off, byte coefficients, 32-bit
// sums), green smoothing, the output format (simd/pixel_formats.h) and
// the store kind, so that no kernel tests any of them while it runs.
//
// A kernel works on blocks of 16 output pixels. Each 128-bit vector holds
// 16 consecutive samples of one source row, one byte per column; the block's
// first column is even, so green sites and chroma sites sit in fixed byte
// positions and every choice between them is a per-byte select.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include <type_traits>
#include <utility>

#include "demosaic_fast/demosaic_fast.h"
#include "simd/attributes.h"
#include "simd/pack24.h"
#include "simd/pixel_formats.h"
#include "simd/vec.h"
#include "simd/vector_io.h"

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {
namespace fast {

// Columns x - 1, x and x + 1 of one source row for the 16 columns x of a
// block (per 128-bit lane of V; lane 1 of a 256-bit V holds the next
// block, simd/vec.h).
template <typename V>
struct row_window {
    V left, centre, right;
};

// One block of interpolated pixels, one byte per pixel and channel.
template <typename V>
struct block_rgb {
    V r, g, b;
};

// Colour layout of a row whose first column is even, by its phase.
template <int Phase>
struct phase_layout {
    static_assert(Phase >= 0 && Phase <= 3, "Bayer phase is 0..3");
    static constexpr bool green_at_even = Phase == 1 || Phase == 2;
    static constexpr bool row_samples_blue = Phase == 0 || Phase == 1;
};

// Where pixel p (0..15) of a block sits in a channel vector: in column
// order (pixel_order), or the even pixels in bytes 0-7 and the odd ones in
// bytes 8-15 (what packing separate sums of even and odd pixels gives).
struct even_odd_order {
    static constexpr int byte(int p) { return (p & 1) ? 8 + p / 2 : p / 2; }
};
// The pixels of Order moved down by one, the last one repeated: what the
// right-edge block stores.
template <typename Order>
struct shifted_down {
    static constexpr int byte(int p) { return Order::byte(p < 15 ? p + 1 : 15); }
};

// The pixels of Order with pixel 0 a copy of pixel 1: what the row's first
// block stores, so that no row is read back after streaming stores.
template <typename Order>
struct first_repeated {
    static constexpr int byte(int p) { return Order::byte(p == 0 ? 1 : p); }
};

// Green smoothing applies where the diagonal neighbours differ by less.
constexpr int smooth_limit = 7;

// Bytes of odd columns (the high byte of each 16-bit lane).
template <typename V>
KORVAN_INLINE V odd_bytes() { return vec::set1_16<V>(int16_t(0xFF00)); }

// The interpolated channels of a block at its chroma sites and at its
// green sites; each vector is valid at the sites it belongs to.
template <typename V>
struct block_sites {
    block_rgb<V> at_chroma, at_green;
};

// Byte averages, the gradient test for green at chroma sites and the
// smoothing of green at green sites, for 16 columns.
template <int Phase, bool Smooth, typename V>
KORVAN_INLINE block_sites<V> interpolate_sites(const row_window<V> &a, const row_window<V> &s,
                                               const row_window<V> &b) {
    using namespace vec;
    const V g_h = avg_u8(s.left, s.right);
    const V g_v = avg_u8(a.centre, b.centre);
    const V diagonal = avg_u8(avg_u8(a.left, a.right), avg_u8(b.left, b.right));

    // Chroma sites: green along the direction whose neighbours differ less,
    // the mean of both where they differ equally.
    const V d_h = absdiff_u8(s.left, s.right);
    const V d_v = absdiff_u8(a.centre, b.centre);
    V green_at_chroma = blendv8(g_h, g_v, cmple_u8(d_v, d_h));
    green_at_chroma = blendv8(green_at_chroma, avg_u8(g_v, g_h), cmpeq8(d_v, d_h));

    // Green sites keep their sample, or in flat areas (upper-left diagonal
    // closer than smooth_limit to lower-left and to upper-right) mix it with
    // the diagonals.
    V green_at_green = s.centre;
    if (Smooth) {
#if defined(__ARM_NEON)
        // max(|A[x-1] - B[x-1]|, |A[x-1] - A[x+1]|) from NEON's absolute
        // differences, compared with the limit.
        const V spread = max_u8(absdiff_u8(a.left, b.left), absdiff_u8(a.left, a.right));
        green_at_green =
            blendv8(s.centre, avg_u8(diagonal, s.centre), cmple_u8(spread, set1_8<V>(smooth_limit - 1)));
#else
        // max(|A[x-1] - B[x-1]|, |A[x-1] - A[x+1]|), as the distance from
        // A[x-1] to the farther end of the range of the other two.
        const V low = min_u8(b.left, a.right), high = max_u8(b.left, a.right);
        const V spread = max_u8(subs_u8(a.left, low), subs_u8(high, a.left));
        // spread + (128 - smooth_limit) has its top bit set exactly when
        // spread is smooth_limit or more.
        green_at_green = blendv8(avg_u8(diagonal, s.centre), s.centre,
                                 adds_u8(spread, set1_8<V>(128 - smooth_limit)));
#endif
    }

    if (phase_layout<Phase>::row_samples_blue)
        return block_sites<V>{block_rgb<V>{diagonal, green_at_chroma, s.centre},
                              block_rgb<V>{g_v, green_at_green, g_h}};
    return block_sites<V>{block_rgb<V>{s.centre, green_at_chroma, diagonal},
                          block_rgb<V>{g_h, green_at_green, g_v}};
}

// The channels at even and at odd columns of a row of phase Phase.
template <int Phase, typename V>
KORVAN_INLINE const block_rgb<V> &even_sites(const block_sites<V> &v) {
    return phase_layout<Phase>::green_at_even ? v.at_green : v.at_chroma;
}
template <int Phase, typename V>
KORVAN_INLINE const block_rgb<V> &odd_sites(const block_sites<V> &v) {
    return phase_layout<Phase>::green_at_even ? v.at_chroma : v.at_green;
}

// The channels of a block in column order.
template <int Phase, typename V>
KORVAN_INLINE block_rgb<V> merge_sites(const block_sites<V> &v) {
    using vec::blendv8;
    const block_rgb<V> &even = even_sites<Phase>(v), &odd = odd_sites<Phase>(v);
    const V odd_mask = odd_bytes<V>();
    return block_rgb<V>{blendv8(even.r, odd.r, odd_mask), blendv8(even.g, odd.g, odd_mask),
                        blendv8(even.b, odd.b, odd_mask)};
}

// One output channel of four pixels: (m_r R + m_g G + m_b B) >> 6 in 32 bits.
template <typename V>
KORVAN_INLINE V matrix_sum4(V rg, V b0, V rg_pair, V b_pair) {
    using namespace vec;
    return srai32<6>(add32(madd16(rg, rg_pair), madd16(b0, b_pair)));
}

// Pixels 0-3, 4-7, 8-11, 12-15 of a block as (R, G) and (B, 0) pairs of
// 16-bit lanes.
template <typename V>
struct pixel_pairs16 {
    V rg[4], b0[4];
};

template <typename V>
KORVAN_INLINE V matrix_channel_wide(const pixel_pairs16<V> &p, __m128i rg_pair128, __m128i b_pair128) {
    using namespace vec;
    const V rg_pair = each_lane<V>(rg_pair128), b_pair = each_lane<V>(b_pair128);
    const V lo = packs32(matrix_sum4(p.rg[0], p.b0[0], rg_pair, b_pair), matrix_sum4(p.rg[1], p.b0[1], rg_pair, b_pair));
    const V hi = packs32(matrix_sum4(p.rg[2], p.b0[2], rg_pair, b_pair), matrix_sum4(p.rg[3], p.b0[3], rg_pair, b_pair));
    return packus16(lo, hi);
}

// The colour matrix on 16 pixels with 32-bit sums, exact for every int16
// coefficient; results clamped to 0..255.
template <typename V>
KORVAN_INLINE block_rgb<V> apply_matrix_wide(const fast_kernel_context &ctx, const block_rgb<V> &in) {
    using namespace vec;
    const V z = zero<V>();
    const V r_lo = unpacklo8(in.r, z), r_hi = unpackhi8(in.r, z);
    const V g_lo = unpacklo8(in.g, z), g_hi = unpackhi8(in.g, z);
    const V b_lo = unpacklo8(in.b, z), b_hi = unpackhi8(in.b, z);
    const pixel_pairs16<V> p{{unpacklo16(r_lo, g_lo), unpackhi16(r_lo, g_lo), unpacklo16(r_hi, g_hi),
                              unpackhi16(r_hi, g_hi)},
                             {unpacklo16(b_lo, z), unpackhi16(b_lo, z), unpacklo16(b_hi, z), unpackhi16(b_hi, z)}};
    return block_rgb<V>{matrix_channel_wide(p, ctx.rg_pair[0], ctx.b_pair[0]),
                        matrix_channel_wide(p, ctx.rg_pair[1], ctx.b_pair[1]),
                        matrix_channel_wide(p, ctx.rg_pair[2], ctx.b_pair[2])};
}

// Signed 16-bit lanes divided by 64 rounding down. An arithmetic shift
// rather than the high half of a product with 1024: the multiply-adds keep
// both multiplier pipes the busier.
template <typename V>
KORVAN_INLINE V floor_div64_epi16(V v) { return vec::srai16<6>(v); }

// The colour matrix on 16 pixels with byte coefficients and 16-bit sums,
// for matrices whose coefficients all lie in -128..127 and whose rows have
// positive coefficients adding up to at most 128 and negative ones to at
// least -128: every partial sum then stays within +-32640, so the result
// equals the 32-bit one. The sums of even and of odd pixels are kept apart,
// on the channels as the interpolation leaves them at even and odd
// columns: the (R, G) byte pairs of the even pixels are R with G moved up
// one byte, those of the odd pixels R moved down with G, and B enters the
// multiply-add as it is, its coefficient in the low byte of each pair for
// the even pixels and in the high byte for the odd ones. The channels come
// out in even_odd_order.
template <typename V>
KORVAN_INLINE V matrix_channel_even_odd(const fast_kernel_context &ctx, int c, V rg_even, V rg_odd, V b_even,
                                        V b_odd) {
    using namespace vec;
    const V rg = each_lane<V>(ctx.rg_bytes[c]);
    const V even = add16(maddubs(rg_even, rg), maddubs(b_even, each_lane<V>(ctx.b_bytes[c])));
    const V odd = add16(maddubs(rg_odd, rg), maddubs(b_odd, each_lane<V>(ctx.b_bytes_odd[c])));
    return packus16(floor_div64_epi16(even), floor_div64_epi16(odd));
}

template <int Phase, typename V>
KORVAN_INLINE block_rgb<V> apply_matrix_bytes_even_odd(const fast_kernel_context &ctx, const block_sites<V> &v) {
    using namespace vec;
    const block_rgb<V> &even = even_sites<Phase>(v), &odd = odd_sites<Phase>(v);
    const V rg_even = blendv8(even.r, slli16<8>(even.g), odd_bytes<V>());
    const V rg_odd = blendv8(srli16<8>(odd.r), odd.g, odd_bytes<V>());
    return block_rgb<V>{matrix_channel_even_odd(ctx, 0, rg_even, rg_odd, even.b, odd.b),
                        matrix_channel_even_odd(ctx, 1, rg_even, rg_odd, even.b, odd.b),
                        matrix_channel_even_odd(ctx, 2, rg_even, rg_odd, even.b, odd.b)};
}

#if defined(__ARM_NEON)
// The colour matrix with NEON's 16-bit multiplies, on the channels as the
// interpolation leaves them at even and at odd columns: the even pixels are
// the low bytes of the 16-bit lanes of the even sites' vectors (a mask
// widens them), the odd pixels the high bytes of the odd sites' (a shift).
// Byte-coefficient matrices sum in 16 bits, which is exact for them as the
// byte multiply-add of x86 is; the others sum in 32 bits through widening
// multiplies. The shift by 6 rounds down and saturates as it narrows. The
// channels come out in even_odd_order.
struct pixels16 {
    int16x8_t r, g, b;
};

// Entry K of the matrix times the 16-bit lanes of v (times the low or High
// four lanes, widened to 32 bits), and that added to acc.
template <int K>
KORVAN_INLINE int16x8_t entry_mul(const fast_kernel_context &ctx, int16x8_t v) {
    return vmulq_s16(v, vreinterpretq_s16_s64(ctx.entries[K]));
}
template <int K>
KORVAN_INLINE int16x8_t entry_mla(const fast_kernel_context &ctx, int16x8_t acc, int16x8_t v) {
    return vmlaq_s16(acc, v, vreinterpretq_s16_s64(ctx.entries[K]));
}
template <int K, bool High>
KORVAN_INLINE int32x4_t entry_mull(const fast_kernel_context &ctx, int16x8_t v) {
    const int16x8_t e = vreinterpretq_s16_s64(ctx.entries[K]);
    return High ? vmull_high_s16(v, e) : vmull_s16(vget_low_s16(v), vget_low_s16(e));
}
template <int K, bool High>
KORVAN_INLINE int32x4_t entry_mlal(const fast_kernel_context &ctx, int32x4_t acc, int16x8_t v) {
    const int16x8_t e = vreinterpretq_s16_s64(ctx.entries[K]);
    return High ? vmlal_high_s16(acc, v, e) : vmlal_s16(acc, vget_low_s16(v), vget_low_s16(e));
}

// m R + m G + m B of output channel C (0 = R, 1 = G, 2 = B) for the four
// low or High lanes of p, in 32 bits.
template <int C, bool High>
KORVAN_INLINE int32x4_t matrix_sum4(const fast_kernel_context &ctx, const pixels16 &p) {
    constexpr int k = 3 * C;
    return entry_mlal<k + 2, High>(ctx, entry_mlal<k + 1, High>(ctx, entry_mull<k, High>(ctx, p.r), p.g), p.b);
}

// Output channel C of eight pixels, (m R + m G + m B) >> 6 saturated to
// bytes.
template <matrix_kind Matrix, int C>
KORVAN_INLINE uint8x8_t matrix_channel8(const fast_kernel_context &ctx, const pixels16 &p) {
    constexpr int k = 3 * C;
    if constexpr (Matrix == matrix_kind::bytes) {
        const int16x8_t sum = entry_mla<k + 2>(ctx, entry_mla<k + 1>(ctx, entry_mul<k>(ctx, p.r), p.g), p.b);
        return vqshrun_n_s16(sum, 6);
    } else {
        return vqmovun_s16(
            vqshrn_high_n_s32(vqshrn_n_s32(matrix_sum4<C, false>(ctx, p), 6), matrix_sum4<C, true>(ctx, p), 6));
    }
}

template <matrix_kind Matrix, int C>
KORVAN_INLINE __m128i matrix_channel16(const fast_kernel_context &ctx, const pixels16 &even,
                                       const pixels16 &odd) {
    return vreinterpretq_s64_u8(
        vcombine_u8(matrix_channel8<Matrix, C>(ctx, even), matrix_channel8<Matrix, C>(ctx, odd)));
}

// Bytes 0, 2, 4, ... and 1, 3, 5, ... of v as 16-bit lanes.
KORVAN_INLINE int16x8_t even_bytes16(__m128i v) {
    return vreinterpretq_s16_u16(vandq_u16(vreinterpretq_u16_s64(v), vdupq_n_u16(0xFF)));
}
KORVAN_INLINE int16x8_t odd_bytes16(__m128i v) {
    return vreinterpretq_s16_u16(vshrq_n_u16(vreinterpretq_u16_s64(v), 8));
}

template <int Phase, matrix_kind Matrix>
KORVAN_INLINE block_rgb<__m128i> apply_matrix_even_odd(const fast_kernel_context &ctx,
                                                       const block_sites<__m128i> &v) {
    const block_rgb<__m128i> &even = even_sites<Phase>(v), &odd = odd_sites<Phase>(v);
    const pixels16 e{even_bytes16(even.r), even_bytes16(even.g), even_bytes16(even.b)},
        o{odd_bytes16(odd.r), odd_bytes16(odd.g), odd_bytes16(odd.b)};
    return block_rgb<__m128i>{matrix_channel16<Matrix, 0>(ctx, e, o), matrix_channel16<Matrix, 1>(ctx, e, o),
                              matrix_channel16<Matrix, 2>(ctx, e, o)};
}
#endif

// The lane order the kernels of a matrix kind work in. On x86: even/odd
// order for the byte-coefficient matrix in every output format. "BGR3"
// packing shuffles take any order at no cost; "BGR4" puts the channels back
// in column order with one byte shuffle each, fewer operations than merging
// the sites and unpacking them into column-order pairs before the product.
// On NEON: even/odd order for both matrix kinds (apply_matrix_even_odd).
template <matrix_kind Matrix>
using block_order = typename std::conditional<
#if defined(__ARM_NEON)
    Matrix != matrix_kind::off,
#else
    Matrix == matrix_kind::bytes,
#endif
    even_odd_order, pixel_order>::type;

// One block from its source windows, channels in the order of
// block_order<Matrix>.
template <int Phase, matrix_kind Matrix, bool Smooth, typename Order, typename V>
KORVAN_INLINE block_rgb<V> compute_block(const fast_kernel_context &ctx, const row_window<V> &a,
                                         const row_window<V> &s, const row_window<V> &b) {
    static_assert(std::is_same<Order, block_order<Matrix>>::value, "the matrix kind's lane order");
    const block_sites<V> sites = interpolate_sites<Phase, Smooth>(a, s, b);
    if constexpr (Matrix == matrix_kind::off) {
        return merge_sites<Phase>(sites);
    } else {
#if defined(__ARM_NEON)
        return apply_matrix_even_odd<Phase, Matrix>(ctx, sites);
#else
        if constexpr (Matrix == matrix_kind::bytes) return apply_matrix_bytes_even_odd<Phase>(ctx, sites);
        else return apply_matrix_wide(ctx, merge_sites<Phase>(sites));
#endif
    }
}

// The window of one source row for a block whose columns x start at col.
template <typename V>
KORVAN_INLINE row_window<V> window_at(const uint8_t *row, int32_t col) {
    using vec::load;
    return row_window<V>{load<V>(row + col - 1), load<V>(row + col), load<V>(row + col + 1)};
}

// The window of the block at column 0, with 0 in place of column -1.
KORVAN_INLINE row_window<__m128i> first_window(const uint8_t *row) {
    const __m128i centre = load16(row);
    return row_window<__m128i>{_mm_slli_si128(centre, 1), centre, load16(row + 1)};
}

// The block whose columns x start at col, channels in Order.
template <int Phase, matrix_kind Matrix, bool Smooth, typename Order, typename V = __m128i>
KORVAN_INLINE block_rgb<V> block_at(const fast_kernel_context &ctx, const fast_row_record &rec, int32_t col) {
    return compute_block<Phase, Matrix, Smooth, Order>(ctx, window_at<V>(rec.above, col), window_at<V>(rec.row, col),
                                                       window_at<V>(rec.below, col));
}

// Stores a block at output column col.
template <typename Out, store_kind Kind, typename Order, typename V>
KORVAN_INLINE void store_at(const fast_row_record &rec, int32_t col, const block_rgb<V> &px) {
    Out::template store_bytes<Kind, Order>(rec.dst + Out::bytes_per_pixel * col, px.b, px.g, px.r);
}

// Right-edge block: computes columns w-17..w-2 with the colour layout
// EdgePhase of column w-17 and writes them moved down one pixel to columns
// w-16..w-1 (column w-1 repeats w-2).
template <typename Out, int EdgePhase, matrix_kind Matrix, bool Smooth>
KORVAN_INLINE void right_edge_block(const fast_kernel_context &ctx, const fast_row_record &rec,
                                    int32_t w) {
    using order = block_order<Matrix>;
    store_at<Out, store_kind::ordinary, shifted_down<order>>(
        rec, w - 16, block_at<EdgePhase, Matrix, Smooth, order>(ctx, rec, w - 17));
}

// Full blocks from x0 while x0 < end, two at a time while both fit, each
// pair computed before its stores: the stores of a pair then go out back to
// back (two whole 64-byte lines of 32-bit output), and the longer loop body
// schedules better. With 256-bit vectors the pair is one block per 128-bit
// lane. Returns the column after the last block.
template <typename Out, store_kind Kind, int Phase, matrix_kind Matrix, bool Smooth>
KORVAN_INLINE int32_t full_blocks(const fast_kernel_context &ctx, const fast_row_record &rec, int32_t x0,
                                  int32_t end) {
    using order = block_order<Matrix>;
    for (; x0 + 16 < end; x0 += 32) {
        if constexpr (vec::bytes_of<vec::widest> >= 32) {
            store_at<Out, Kind, order>(rec, x0, block_at<Phase, Matrix, Smooth, order, __m256i>(ctx, rec, x0));
        } else {
            const block_rgb<__m128i> first = block_at<Phase, Matrix, Smooth, order>(ctx, rec, x0),
                                     second = block_at<Phase, Matrix, Smooth, order>(ctx, rec, x0 + 16);
            store_at<Out, Kind, order>(rec, x0, first);
            store_at<Out, Kind, order>(rec, x0 + 16, second);
        }
    }
    for (; x0 < end; x0 += 16)
        store_at<Out, Kind, order>(rec, x0, block_at<Phase, Matrix, Smooth, order>(ctx, rec, x0));
    return x0;
}

// Where the streaming stores of a row stop. A 64-byte line written partly
// by streaming and partly by ordinary stores costs a partial write-combining
// flush and a read of the line, so the streamed bytes end on a line
// boundary before the first ordinary store. "BGR4" blocks are whole lines
// from a line-aligned row start and stream up to `limit`, the end of the
// extra block. "BGR3" rows stream the blocks before the largest column E of
// at most `limit` and at most w - 16 (where the right-edge block begins) at
// which the output reaches a line boundary: with the row start at a (a
// multiple of 16) modulo 64, 3 E + a is a multiple of 64 for E = a modulo
// 64. Returns 0 when no block can stream.
template <typename Out>
KORVAN_INLINE int32_t stream_end(const uint8_t *dst, int32_t limit, int32_t w) {
    if constexpr (Out::bytes_per_pixel == 4) {
        return limit;
    } else {
        static_assert(Out::bytes_per_pixel == 3, "32-bit or 24-bit output");
        if (limit > w - 16) limit = w - 16;
        const int32_t a = int32_t(reinterpret_cast<uintptr_t>(dst) & 63);
        const int32_t e = limit < a ? 0 : a + (limit - a) / 64 * 64;
        return e >= 16 ? e : 0;
    }
}

// One row kernel, in blocks of 16 pixels: n = (w - 33) / 16 + 1 full
// blocks at x0 = 0, 16, ..., 16(n - 1) when w > 32, the extra block at
// x0 = 16n when it ends at w - 2 or before, and the right-edge block for
// the last sixteen columns. A block gets the columns x - 1, x, x + 1 of a
// row by three overlapping loads; the block at column 0 shifts 0 in for
// column -1 instead, so nothing outside columns 0..w-1 is read. Streaming
// kernels stream the blocks before stream_end and store the rest, the
// right-edge block always, with ordinary stores.
template <typename Out, store_kind Kind, int Phase, matrix_kind Matrix, bool Smooth>
void fast_row_kernel(const fast_kernel_context *ctx_ptr, const fast_row_record *rec_ptr, int32_t w) {
    constexpr store_kind ordinary = store_kind::ordinary;
    const fast_kernel_context &ctx = *ctx_ptr;
    const fast_row_record rec = *rec_ptr;
    using order = block_order<Matrix>;
    const int32_t full_end = w > 32 ? 16 * ((w - 33) / 16 + 1) : 16;
    // Extra block: for even widths x0 is always below w - 17; for odd ones
    // it may equal w - 17, a column the right-edge block does not compute.
    const bool extra = w > 32 && full_end <= w - 17;
    int32_t streamed = 0;
    if constexpr (Kind == store_kind::streaming) {
        streamed = stream_end<Out>(rec.dst, extra ? full_end + 16 : full_end, w);
        if (streamed == 0) return fast_row_kernel<Out, ordinary, Phase, Matrix, Smooth>(ctx_ptr, rec_ptr, w);
    }
    // Column 0 starts the first full block, or is the extra block when the
    // row has no full block (w <= 32; every width of 18 or more has room
    // for it). Its pixel 0 is written as a copy of pixel 1.
    store_at<Out, Kind, first_repeated<order>>(
        rec, 0, compute_block<Phase, Matrix, Smooth, order>(ctx, first_window(rec.above), first_window(rec.row),
                                                            first_window(rec.below)));
    int32_t x0 = 16;
    if constexpr (Kind == store_kind::streaming)
        x0 = full_blocks<Out, Kind, Phase, Matrix, Smooth>(ctx, rec, x0, streamed < full_end ? streamed : full_end);
    x0 = full_blocks<Out, ordinary, Phase, Matrix, Smooth>(ctx, rec, x0, full_end);
    if (extra) {
        const block_rgb<__m128i> px = block_at<Phase, Matrix, Smooth, order>(ctx, rec, x0);
        if (x0 < streamed)
            store_at<Out, Kind, order>(rec, x0, px);
        else
            store_at<Out, ordinary, order>(rec, x0, px);
    }
    // Column w-17 is odd for even widths: its colour layout is that of the
    // phase with the columns swapped.
    if (w & 1)
        right_edge_block<Out, Phase, Matrix, Smooth>(ctx, rec, w);
    else
        right_edge_block<Out, Phase ^ 1, Matrix, Smooth>(ctx, rec, w);
}

// What selects a row kernel, and its place in a kernel family.
struct kernel_key {
    int phase;
    matrix_kind matrix;
    bool smooth;
};

constexpr int kernel_index(kernel_key k) {
    return (k.phase * matrix_kind_count + int(k.matrix)) * 2 + int(k.smooth);
}

constexpr int kernel_count = kernel_index({3, matrix_kind::wide, true}) + 1;

constexpr kernel_key kernel_key_at(int index) {
    for (int phase = 0; phase < 4; ++phase)
        for (int m = 0; m < matrix_kind_count; ++m)
            for (bool smooth : {false, true})
                if (kernel_index({phase, matrix_kind(m), smooth}) == index) return {phase, matrix_kind(m), smooth};
    return {0, matrix_kind::off, false};
}

// The store kind a kernel uses in a row that allows Kind. 32-bit rows
// stream wherever they may. 24-bit rows stream only where the kernel
// outruns memory, with 256-bit blocks and without the colour matrix:
// otherwise the streaming stores cost more than the reads of the
// destination lines they save (measured at 4096x3072, one thread).
template <typename Out, store_kind Kind, matrix_kind Matrix>
constexpr store_kind kernel_store_kind =
    Out::bytes_per_pixel == 4 || (vec::bytes_of<vec::widest> >= 32 && Matrix == matrix_kind::off)
        ? Kind
        : store_kind::ordinary;

// The kernels of one output format and store kind, one per key, at
// kernel_index(key).
template <typename Out, store_kind Kind, typename Seq>
struct kernel_family;

template <typename Out, store_kind Kind, int... I>
struct kernel_family<Out, Kind, std::integer_sequence<int, I...>> {
    static constexpr fast_row_fn kernels[sizeof...(I)] = {
        &fast_row_kernel<Out, kernel_store_kind<Out, Kind, kernel_key_at(I).matrix>, kernel_key_at(I).phase,
                         kernel_key_at(I).matrix, kernel_key_at(I).smooth>...};
};

template <typename Out, store_kind Kind>
using fast_kernel_family = kernel_family<Out, Kind, std::make_integer_sequence<int, kernel_count>>;

KORVAN_INLINE int kernel_index(int phase, const fast_kernel_context &ctx) {
    return kernel_index({phase, ctx.matrix, ctx.smooth_green});
}

}  // namespace fast
}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
