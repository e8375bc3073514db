/*
 * Decides whether a destination and source image type can be converted, and by which transform. A
 * selector passes its pair to the matching rule, which checks sizes, source format and destination
 * layout and yields an id; transform_address then maps that id to a function pointer, null meaning
 * refusal. Nothing here touches pixels or keeps state, so the same pair gets the same answer, in
 * whatever order the selectors are called.
 */
#include "api/selectors.h"

#include "demosaic_fast/demosaic_fast.h"
#include "demosaic_hq/demosaic_hq.h"
#include "formats/formats.h"
#include "plane_filter/plane_filter.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace korvan {

namespace {

bool same_size(const img_type &dst, const img_type &src) {
    return dst.width == src.width && dst.height == src.height;
}

template <typename Fn>
transform_fn address_of(Fn *fn) {
    // The cast erases the transform's real signature. A caller has to cast the pointer back to
    // that exact type before calling it, since a call through a mismatched type is undefined
    // behaviour.
    return reinterpret_cast<transform_fn>(fn);
}

}  // namespace

// Formats come from the format table; the destinations of a transform are
// the layouts its kernels write.
transform_id rule_demosaic_hq(const img_type &dst, const img_type &src) {
    // Even sizes keep the 2x2 Bayer cells whole. 6x4 is the smallest frame accepted; 7x4 fails on
    // parity and 4x4 on width.
    if (!same_size(dst, src) || src.width % 2 != 0 || src.height % 2 != 0 || src.width < 6 ||
        src.height < 4)
        return transform_id::none;
    const format_info &in = format_of(src.fourcc);
    const uint32_t out = dst.fourcc;
    // The sample depth picks the destination table, so a layout listed only for 16-bit sources is
    // refused for an 8-bit one.
    if (is_bayer(in, 8))
        return hq_row_for(hq_destinations8, out) != nullptr ? transform_id::demosaic_hq8 : transform_id::none;
    if (is_bayer(in, 16))
        return hq_row_for(hq_destinations16, out) != nullptr ? transform_id::demosaic_hq16 : transform_id::none;
    return transform_id::none;
}

transform_id rule_demosaic_fast(const img_type &dst, const img_type &src) {
    if (!is_bayer(format_of(src.fourcc), 8)) return transform_id::none;
    // Odd sizes pass here, unlike in rule_demosaic_hq: 19x3 is accepted, 17x2 is too narrow.
    if (!same_size(dst, src) || src.width < 18 || src.height < 2) return transform_id::none;
    if (dst.fourcc == fourcc("BGR3")) return transform_id::demosaic_fast_bgr3;
    if (dst.fourcc == fourcc("BGR4")) return transform_id::demosaic_fast_bgr4;
    return transform_id::none;
}

// Monochrome and full-size planar YUV, filtered in place of the same format.
transform_id rule_plane_filter(const img_type &dst, const img_type &src) {
    // Once the formats are known to be equal, looking up the source alone describes both sides.
    if (dst.fourcc != src.fourcc || !same_size(dst, src)) return transform_id::none;
    const format_info &f = format_of(src.fourcc);
    if (f.kind != format_kind::mono && !is_full_planar_yuv(f)) return transform_id::none;
    // The minimum width depends on sample size: 16 pixels are enough for 16-bit samples but too
    // few for 8-bit ones, which need 32.
    if (f.sample_bits == 16) return src.width >= 8 ? transform_id::plane_filter16 : transform_id::none;
    if (f.sample_bits == 8) return src.width >= 32 ? transform_id::plane_filter8 : transform_id::none;
    return transform_id::none;
}

transform_id rule_yuv_to_rgb(const img_type &dst, const img_type &src) {
    if (!same_size(dst, src)) return transform_id::none;
    const format_info &in = format_of(src.fourcc);
    if (!is_full_planar_yuv(in)) return transform_id::none;
    const uint32_t out = dst.fourcc;
    // This branch returns in every case, so 16-bit input never meets the width minimum below.
    if (in.sample_bits == 16) {
        if (out == fourcc("BGR4")) return transform_id::yuv16_to_bgr4;
        if (out == fourcc("BGR3")) return transform_id::yuv16_to_bgr3;
        if (out == fourcc("RGB6")) return transform_id::yuv16_to_rgb6;
        return transform_id::none;
    }
    // "RGB6" is missing here because it is offered from 16-bit planes only; an 8-bit source asking
    // for it drops through to none.
    if (in.sample_bits == 8 && src.width >= 16) {
        if (out == fourcc("BGR4")) return transform_id::yuv8_to_bgr4;
        if (out == fourcc("BGR3")) return transform_id::yuv8_to_bgr3;
    }
    return transform_id::none;
}

transform_fn transform_address(transform_id id) {
    switch (id) {
        case transform_id::yuv16_to_bgr4: return address_of(&yuv16_to_bgr4);
        case transform_id::yuv16_to_bgr3: return address_of(&yuv16_to_bgr3);
        case transform_id::yuv16_to_rgb6: return address_of(&yuv16_to_rgb6);
        case transform_id::yuv8_to_bgr4: return address_of(&yuv8_to_bgr4);
        case transform_id::yuv8_to_bgr3: return address_of(&yuv8_to_bgr3);
        case transform_id::demosaic_fast_bgr3: return address_of(&demosaic_fast_bgr3);
        case transform_id::demosaic_fast_bgr4: return address_of(&demosaic_fast_bgr4);
        case transform_id::demosaic_hq8: return address_of(&demosaic_hq8);
        case transform_id::demosaic_hq16: return address_of(&demosaic_hq16);
        case transform_id::plane_filter8: return address_of(&plane_filter8);
        case transform_id::plane_filter16: return address_of(&plane_filter16);
        case transform_id::none: return nullptr;
    }
    // Reached only if id holds a value outside the enumerators. With no default label, compilers
    // can warn when a new id lacks a case.
    return nullptr;
}

// Destination comes first, source second; swapping them asks about the reverse conversion.
transform_fn KORVAN_CDECL select_demosaic_hq(img_type dst, img_type src) {
    return transform_address(rule_demosaic_hq(dst, src));
}

transform_fn KORVAN_CDECL select_demosaic_fast(img_type dst, img_type src) {
    return transform_address(rule_demosaic_fast(dst, src));
}

transform_fn KORVAN_CDECL select_plane_filter(img_type dst, img_type src) {
    return transform_address(rule_plane_filter(dst, src));
}

transform_fn KORVAN_CDECL select_yuv_to_rgb(img_type dst, img_type src) {
    return transform_address(rule_yuv_to_rgb(dst, src));
}

}  // namespace korvan
