// "YU8p" (8-bit planar YUV, all planes full size) to packed "BGR4" and
// "BGR3", sixteen pixels per vector step in 16-bit lanes. Rows are at least
// 16 pixels wide (the selector's minimum), so the finishing step over the
// row's last 16 pixels stays inside the row.
#include "yuv_to_rgb/yuv_kernels.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace korvan {
namespace {

using namespace yuv_detail;

// Coefficient bytes for _mm_maddubs_epi16 on interleaved (U, V) bytes, and
// the offset that re-centres them: k_u x (U - 128) + k_v x (V - 128).
inline __m128i uv_coefficients(int8_t ku, int8_t kv) {
    return _mm_set1_epi16(int16_t(uint16_t(uint8_t(ku)) | uint16_t(uint8_t(kv)) << 8));
}

// Y x 64 is a multiple of 64, so (Y x 64 + t) >> 6 equals Y + (t >> 6)
// exactly. The products stay far from the saturation of maddubs (at most
// 111 x 255), and every sum fits in 16 bits.
inline __m128i channel(__m128i y16, __m128i uv, __m128i k, __m128i offset) {
    return _mm_add_epi16(y16, _mm_srai_epi16(_mm_add_epi16(_mm_maddubs_epi16(uv, k), offset), 6));
}

inline bgr_vec convert16(const uint8_t *y, const uint8_t *u, const uint8_t *v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kb = uv_coefficients(111, 0), ob = _mm_set1_epi16(-111 * 128);
    const __m128i kg = uv_coefficients(-22, -45), og = _mm_set1_epi16((22 + 45) * 128);
    const __m128i kr = uv_coefficients(0, 88), orr = _mm_set1_epi16(-88 * 128);
    const __m128i ys = load16(y), us = load16(u), vs = load16(v);
    const __m128i uv_lo = _mm_unpacklo_epi8(us, vs), uv_hi = _mm_unpackhi_epi8(us, vs);
    const __m128i y_lo = _mm_unpacklo_epi8(ys, zero), y_hi = _mm_unpackhi_epi8(ys, zero);
    return bgr_vec{_mm_packus_epi16(channel(y_lo, uv_lo, kb, ob), channel(y_hi, uv_hi, kb, ob)),
                   _mm_packus_epi16(channel(y_lo, uv_lo, kg, og), channel(y_hi, uv_hi, kg, og)),
                   _mm_packus_epi16(channel(y_lo, uv_lo, kr, orr), channel(y_hi, uv_hi, kr, orr))};
}

struct bgr4_out {
    static constexpr int pixel_bytes = 4;
    template <store_kind kind>
    static void step(uint8_t *d, const bgr_vec &c) {
        store_bgra64<8, kind>(d, c, _mm_set1_epi8(-1));
    }
};

struct bgr3_out {
    static constexpr int pixel_bytes = 3;
    template <store_kind kind>
    static void step(uint8_t *d, const bgr_vec &c) {
        static_assert(kind == store_kind::ordinary, "48-byte steps of 16 pixels: no aligned stores");
        const bgr3_block out = pack_bgr3<pixel_order>(c.b, c.g, c.r);
        store16<kind>(d, out.v[0]);
        store16<kind>(d + 16, out.v[1]);
        store16<kind>(d + 32, out.v[2]);
    }
};

template <class Out, store_kind kind>
inline void vector_step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t x) {
    Out::template step<kind>(d + intptr_t(x) * Out::pixel_bytes, convert16(y + x, u + x, v + x));
}

// Streaming rows first take 64 pixels per step, each step followed by a
// non-temporal prefetch of the three source rows 256 bytes ahead (a hint:
// it may name bytes past the row and never faults). Then 16-pixel steps,
// then one ordinary step over the row's last 16 pixels when the width is
// not a multiple of 16.
template <class Out, store_kind kind>
void row8(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width) {
    int32_t x = 0;
    if (kind == store_kind::streaming) {
        for (; x + 64 <= width; x += 64) {
            vector_step<Out, kind>(d, y, u, v, x);
            vector_step<Out, kind>(d, y, u, v, x + 16);
            vector_step<Out, kind>(d, y, u, v, x + 32);
            vector_step<Out, kind>(d, y, u, v, x + 48);
            _mm_prefetch(reinterpret_cast<const char *>(y + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(u + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(v + x + 256), _MM_HINT_NTA);
        }
    }
    for (; x + 16 <= width; x += 16) vector_step<Out, kind>(d, y, u, v, x);
    if (x < width) vector_step<Out, store_kind::ordinary>(d, y, u, v, width - 16);
}

}  // namespace

void KORVAN_ENTRY yuv8_to_bgr4_stream(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, src.type.width, src.type.height, row8<bgr4_out, store_kind::streaming>);
}

void KORVAN_ENTRY yuv8_to_bgr4_plain(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, dst.type.width, dst.type.height, row8<bgr4_out, store_kind::ordinary>);
}

void KORVAN_ENTRY yuv8_to_bgr4(img_buffer dst, img_buffer src) {
    if (stream_destination(dst.planes[0]))
        yuv8_to_bgr4_stream(dst, src);
    else
        yuv8_to_bgr4_plain(dst, src);
}

void KORVAN_ENTRY yuv8_to_bgr3(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, dst.type.width, dst.type.height, row8<bgr3_out, store_kind::ordinary>);
}

}  // namespace korvan
