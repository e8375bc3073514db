// "YUGp" (16-bit planar YUV, all planes full size) to packed "BGR4", "BGR3"
// and "RGB6", eight pixels per vector step in 32-bit lanes.
#include "yuv_to_rgb/yuv_kernels.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace korvan {
namespace {

using namespace yuv_detail;

// Coefficient pair for _mm_madd_epi16 on interleaved (v, u) samples.
inline __m128i vu_coefficients(int16_t kv, int16_t ku) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(kv)) | uint32_t(uint16_t(ku)) << 16));
}

// Y x 16384 is a multiple of 16384, so (Y x 16384 + t) >> 14 equals
// Y + (t >> 14) exactly: the luma term joins after the shift.
inline __m128i channel(__m128i y32, __m128i vu, __m128i k) {
    return _mm_add_epi32(y32, _mm_srai_epi32(_mm_madd_epi16(vu, k), 14));
}

inline bgr_vec convert8(const uint8_t *y, const uint8_t *u, const uint8_t *v) {
    const __m128i half = _mm_set1_epi16(int16_t(0x8000));
    const __m128i zero = _mm_setzero_si128();
    const __m128i kb = vu_coefficients(0, 28999);
    const __m128i kg = vu_coefficients(-11698, -5636);
    const __m128i kr = vu_coefficients(22986, 0);
    const __m128i ys = load16(y);
    // Flipping the top bit turns U - 32768 and V - 32768 into signed 16-bit.
    const __m128i us = _mm_xor_si128(load16(u), half);
    const __m128i vs = _mm_xor_si128(load16(v), half);
    const __m128i vu_lo = _mm_unpacklo_epi16(vs, us), vu_hi = _mm_unpackhi_epi16(vs, us);
    const __m128i y_lo = _mm_unpacklo_epi16(ys, zero), y_hi = _mm_unpackhi_epi16(ys, zero);
    // packus saturates the signed 32-bit results to 0..65535.
    return bgr_vec{_mm_packus_epi32(channel(y_lo, vu_lo, kb), channel(y_hi, vu_hi, kb)),
                   _mm_packus_epi32(channel(y_lo, vu_lo, kg), channel(y_hi, vu_hi, kg)),
                   _mm_packus_epi32(channel(y_lo, vu_lo, kr), channel(y_hi, vu_hi, kr))};
}

inline uint16_t sample(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

inline void put_word(uint8_t *p, uint16_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
}

// High bytes of eight pixels: words B | G << 8 and words R (high byte 0).
struct bg_r_bytes {
    __m128i bg, r;
};

inline bg_r_bytes high_bytes(const bgr_vec &c) {
    return bg_r_bytes{_mm_or_si128(_mm_srli_epi16(c.b, 8), _mm_and_si128(c.g, _mm_set1_epi16(int16_t(0xFF00)))),
                      _mm_srli_epi16(c.r, 8)};
}

// Output formats: bytes per pixel, the 8-pixel vector store and the single
// pixel store.
struct bgr4_out {
    static constexpr int pixel_bytes = 4;
    template <store_kind kind>
    static void step(uint8_t *d, const bgr_vec &c) {
        const bg_r_bytes h = high_bytes(c);
        store16<kind>(d, _mm_unpacklo_epi16(h.bg, h.r));
        store16<kind>(d + 16, _mm_unpackhi_epi16(h.bg, h.r));
    }
    static void pixel(uint8_t *d, bgr16 p) {
        d[0] = uint8_t(p.b >> 8);
        d[1] = uint8_t(p.g >> 8);
        d[2] = uint8_t(p.r >> 8);
        d[3] = 0;
    }
};

struct bgr3_out {
    static constexpr int pixel_bytes = 3;
    template <store_kind kind>
    static void step(uint8_t *d, const bgr_vec &c) {
        static_assert(kind == store_kind::ordinary, "24 bytes per step: no aligned stores");
        const bgr3_block out = pack_bgr3<word_high_bytes>(c.b, c.g, c.r);
        store16<kind>(d, out.v[0]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 16), out.v[1]);
    }
    static void pixel(uint8_t *d, bgr16 p) {
        d[0] = uint8_t(p.b >> 8);
        d[1] = uint8_t(p.g >> 8);
        d[2] = uint8_t(p.r >> 8);
    }
};

struct rgb6_out {
    static constexpr int pixel_bytes = 8;
    template <store_kind kind>
    static void step(uint8_t *d, const bgr_vec &c) {
        store_bgra64<16, kind>(d, c, _mm_set1_epi16(-1));
    }
    static void pixel(uint8_t *d, bgr16 p) {
        put_word(d, p.b);
        put_word(d + 2, p.g);
        put_word(d + 4, p.r);
        put_word(d + 6, 65535);
    }
};

template <class Out, store_kind kind>
inline void vector_step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t x) {
    Out::template step<kind>(d + intptr_t(x) * Out::pixel_bytes, convert8(y + 2 * intptr_t(x), u + 2 * intptr_t(x),
                                                                         v + 2 * intptr_t(x)));
}

template <class Out>
inline void pixels(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t x, int32_t end) {
    for (; x < end; ++x) {
        const intptr_t s = 2 * intptr_t(x);
        Out::pixel(d + intptr_t(x) * Out::pixel_bytes, yuv16_pixel_to_bgr(sample(y + s), sample(u + s), sample(v + s)));
    }
}

// "BGR4" and "BGR3": vector steps while more than 8 pixels remain, then the
// last 1 to 8 pixels one by one, so nothing past the row is read or written.
template <class Out>
void row_with_pixel_tail(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width) {
    int32_t x = 0;
    for (; x < width - 8; x += 8) vector_step<Out, store_kind::ordinary>(d, y, u, v, x);
    pixels<Out>(d, y, u, v, x, width);
}

// "RGB6": vector steps while 8 pixels remain, then one ordinary step over
// the row's last 8 pixels, recomputing part of the previous step. Rows
// narrower than one step go pixel by pixel.
template <store_kind kind>
void rgb6_row(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width) {
    if (width < 8) return pixels<rgb6_out>(d, y, u, v, 0, width);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) vector_step<rgb6_out, kind>(d, y, u, v, x);
    if (x < width) vector_step<rgb6_out, store_kind::ordinary>(d, y, u, v, width - 8);
}

}  // namespace

void KORVAN_ENTRY yuv16_to_bgr4(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, dst.type.width, dst.type.height, row_with_pixel_tail<bgr4_out>);
}

void KORVAN_ENTRY yuv16_to_bgr3(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, dst.type.width, dst.type.height, row_with_pixel_tail<bgr3_out>);
}

void KORVAN_ENTRY yuv16_to_rgb6_stream(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, dst.type.width, dst.type.height, rgb6_row<store_kind::streaming>);
}

void KORVAN_ENTRY yuv16_to_rgb6_plain(img_buffer dst, img_buffer src) {
    convert_rows(dst, src, dst.type.width, dst.type.height, rgb6_row<store_kind::ordinary>);
}

void KORVAN_ENTRY yuv16_to_rgb6(img_buffer dst, img_buffer src) {
    if (stream_destination(dst.planes[0]))
        yuv16_to_rgb6_stream(dst, src);
    else
        yuv16_to_rgb6_plain(dst, src);
}

}  // namespace korvan
