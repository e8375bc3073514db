// A stand-in for the filter module with the same export and calling forms,
// whose slot-6 and slot-2 transforms write values that show where each
// output byte came from. The program's tests run against it to check the
// program's own work (file layouts, plane order, byte order, parameters)
// apart from the arithmetic of the real transforms.
//
// Slot 6, every "YU8p"/"YUGp" source to "BGR3", "BGR4" and "RGB6": B = U,
// G = Y, R = V (16-bit samples: their high byte for 8-bit outputs), the
// fourth byte of "BGR4" 0, the fourth word of "RGB6" 65535.
// Slot 2, every 8-bit Bayer source to "BGR3" and "BGR4": B = the source
// sample, G = matrix entry 4 (low byte) when apply_matrix is set, else 0,
// R = 10 x smooth_green + the colour order of row 0 (0..3).
// Slot 1, 8-bit Bayer sources to "BGR3", "BGR4", "YU8p" and 16-bit ones to
// "RGB6", "YUGp": channel 0 (R or Y) = the source sample; channel 1 (G or
// U) = 100 + 10 x field (x mod 17) of the colour record, rounded, in the
// order color_matrix[0][0] .. [2][2], color_matrix_enabled, contrast,
// brightness, saturation, hue, gain_r, gain_g, gain_b; channel 2 (B or V) =
// the colour order of row 0 (0..3).
// Slot 3, "Y800", "Y16 ", "YU8p" and "YUGp" to the same FourCC: every sample
// of plane 0 is the source's plus sharpen_level, of plane 1 plus
// denoise_strength, of plane 2 plus 100, wrapping around at the sample size.
#include <stdint.h>
#include <string.h>

#include "formats/format_registry.h"
#include "korvan_img_filter.h"

namespace {

uint8_t *row_of(const img_plane &p, int32_t r) { return p.data + intptr_t(r) * p.pitch; }

size_t out_bytes(uint32_t fourcc) {
    return fourcc == KORVAN_FOURCC_BGR3 ? 3 : fourcc == KORVAN_FOURCC_BGR4 ? 4 : 8;
}

void store(uint8_t *px, uint32_t fourcc, uint16_t b, uint16_t g, uint16_t r, bool wide) {
    if (fourcc == KORVAN_FOURCC_RGB6) {
        const uint16_t words[4] = {b, g, r, 65535};
        memcpy(px, words, 8);
        return;
    }
    const int shift = wide ? 8 : 0;
    px[0] = uint8_t(b >> shift);
    px[1] = uint8_t(g >> shift);
    px[2] = uint8_t(r >> shift);
    if (fourcc == KORVAN_FOURCC_BGR4) px[3] = 0;
}

void fake_yuv_to_rgb(img_buffer dst, img_buffer src) {
    const bool wide = src.type.fourcc == KORVAN_FOURCC_YUGP;
    for (int32_t y = 0; y < src.type.height; ++y)
        for (int32_t x = 0; x < src.type.width; ++x) {
            uint16_t s[3];
            for (int k = 0; k < 3; ++k) {
                const uint8_t *p = row_of(src.planes[k], y) + x * (wide ? 2 : 1);
                s[k] = wide ? uint16_t(p[0] | p[1] << 8) : p[0];
            }
            store(row_of(dst.planes[0], y) + size_t(x) * out_bytes(dst.type.fourcc),
                  dst.type.fourcc, s[1], s[0], s[2], wide);
        }
}

int phase_of(uint32_t fourcc) { return korvan::bayer_phase_from_fourcc(fourcc); }

void fake_demosaic_fast(img_buffer dst, img_buffer src, const fast_demosaic_params *params) {
    const uint16_t g = params->apply_matrix ? uint8_t(params->matrix[4]) : 0;
    const uint16_t r = uint16_t(10 * (params->smooth_green ? 1 : 0) + phase_of(src.type.fourcc));
    for (int32_t y = 0; y < src.type.height; ++y)
        for (int32_t x = 0; x < src.type.width; ++x)
            store(row_of(dst.planes[0], y) + size_t(x) * out_bytes(dst.type.fourcc),
                  dst.type.fourcc, row_of(src.planes[0], y)[x], g, r, false);
}

float colour_field(const color_params &p, int k) {
    if (k < 9) return p.color_matrix[k / 3][k % 3];
    const float rest[8] = {float(p.color_matrix_enabled), p.contrast, p.brightness, p.saturation,
                           p.hue, p.gain_r, p.gain_g, p.gain_b};
    return rest[k - 9];
}

void fake_demosaic_hq(const img_buffer *dst, const img_buffer *src, const color_params *params) {
    const uint32_t out = dst->type.fourcc;
    const bool wide = out == KORVAN_FOURCC_RGB6 || out == KORVAN_FOURCC_YUGP;
    const bool planar = out == KORVAN_FOURCC_YU8P || out == KORVAN_FOURCC_YUGP;
    const uint16_t order = uint16_t(phase_of(src->type.fourcc));
    for (int32_t y = 0; y < src->type.height; ++y)
        for (int32_t x = 0; x < src->type.width; ++x) {
            const uint8_t *s = row_of(src->planes[0], y) + x * (wide ? 2 : 1);
            const uint16_t ch[3] = {uint16_t(wide ? s[0] | s[1] << 8 : s[0]),
                                    uint16_t(100.0f + 10.0f * colour_field(*params, x % 17) + 0.5f), order};
            if (!planar) {
                store(row_of(dst->planes[0], y) + size_t(x) * out_bytes(out), out, ch[2], ch[1], ch[0], false);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                uint8_t *d = row_of(dst->planes[c], y) + x * (wide ? 2 : 1);
                d[0] = uint8_t(ch[c]);
                if (wide) d[1] = uint8_t(ch[c] >> 8);
            }
        }
}

bool is_bayer16(uint32_t c) {
    return c == KORVAN_FOURCC_BG16 || c == KORVAN_FOURCC_GB16 || c == KORVAN_FOURCC_BA16 ||
           c == KORVAN_FOURCC_RG16;
}

void fake_plane_filter(img_buffer dst, img_buffer src, int32_t sharpen_level, int32_t denoise_strength) {
    const uint32_t code = src.type.fourcc;
    const bool wide = code == KORVAN_FOURCC_Y16 || code == KORVAN_FOURCC_YUGP;
    const int planes = code == KORVAN_FOURCC_YU8P || code == KORVAN_FOURCC_YUGP ? 3 : 1;
    const int32_t offsets[3] = {sharpen_level, denoise_strength, 100};
    for (int k = 0; k < planes; ++k)
        for (int32_t y = 0; y < src.type.height; ++y)
            for (int32_t x = 0; x < src.type.width; ++x) {
                const uint8_t *s = row_of(src.planes[k], y) + x * (wide ? 2 : 1);
                uint8_t *d = row_of(dst.planes[k], y) + x * (wide ? 2 : 1);
                const uint32_t v = uint32_t((wide ? s[0] | s[1] << 8 : s[0]) + offsets[k]);
                d[0] = uint8_t(v);
                if (wide) d[1] = uint8_t(v >> 8);
            }
}

bool is_bayer8(uint32_t c) {
    return c == KORVAN_FOURCC_BA81 || c == KORVAN_FOURCC_GBRG || c == KORVAN_FOURCC_GRBG ||
           c == KORVAN_FOURCC_RGGB;
}

bool same_size(const img_type &a, const img_type &b) {
    return a.width == b.width && a.height == b.height;
}

transform_fn select_yuv(img_type dst, img_type src) {
    const bool in = src.fourcc == KORVAN_FOURCC_YU8P || src.fourcc == KORVAN_FOURCC_YUGP;
    const bool out = dst.fourcc == KORVAN_FOURCC_BGR3 || dst.fourcc == KORVAN_FOURCC_BGR4 ||
                     dst.fourcc == KORVAN_FOURCC_RGB6;
    return in && out && same_size(dst, src) ? reinterpret_cast<transform_fn>(&fake_yuv_to_rgb)
                                            : nullptr;
}

transform_fn select_fast(img_type dst, img_type src) {
    const bool out = dst.fourcc == KORVAN_FOURCC_BGR3 || dst.fourcc == KORVAN_FOURCC_BGR4;
    return is_bayer8(src.fourcc) && out && same_size(dst, src)
               ? reinterpret_cast<transform_fn>(&fake_demosaic_fast)
               : nullptr;
}

transform_fn select_hq(img_type dst, img_type src) {
    const uint32_t d = dst.fourcc;
    const bool out8 = d == KORVAN_FOURCC_BGR3 || d == KORVAN_FOURCC_BGR4 || d == KORVAN_FOURCC_YU8P;
    const bool out16 = d == KORVAN_FOURCC_RGB6 || d == KORVAN_FOURCC_YUGP;
    const bool ok = (is_bayer8(src.fourcc) && out8) || (is_bayer16(src.fourcc) && out16);
    return ok && same_size(dst, src) ? reinterpret_cast<transform_fn>(&fake_demosaic_hq) : nullptr;
}

transform_fn select_plane(img_type dst, img_type src) {
    const uint32_t c = src.fourcc;
    const bool known = c == KORVAN_FOURCC_Y800 || c == KORVAN_FOURCC_Y16 || c == KORVAN_FOURCC_YU8P ||
                       c == KORVAN_FOURCC_YUGP;
    return known && dst.fourcc == c && same_size(dst, src) ? reinterpret_cast<transform_fn>(&fake_plane_filter)
                                                           : nullptr;
}

func_list *fill_func_list(func_list *list) {
    memset(list, 0, sizeof *list);
    list->header = KORVAN_FUNC_LIST_HEADER;
    KORVAN_SELECTOR(list, korvan_slot_demosaic_hq) = select_hq;
    KORVAN_SELECTOR(list, korvan_slot_demosaic_fast) = select_fast;
    KORVAN_SELECTOR(list, korvan_slot_plane_filter) = select_plane;
    KORVAN_SELECTOR(list, korvan_slot_yuv_to_rgb) = select_yuv;
    return list;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void *korvan_img_filter_get_function_address(
    const char *name) {
    return name && strcmp(name, "get_func_list") == 0 ? reinterpret_cast<void *>(&fill_func_list)
                                                      : nullptr;
}
