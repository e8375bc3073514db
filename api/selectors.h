// The four selectors of the function list and the acceptance rules behind
// them. Each rule is a pure function of the two image types that names the
// transform it accepts the pair for; the selector turns that name into the
// transform's address.
#pragma once

#include "korvan_img_filter.h"

namespace korvan {

enum class transform_id {
    none,
    demosaic_hq8,
    demosaic_hq16,
    demosaic_fast_bgr3,
    demosaic_fast_bgr4,
    plane_filter8,
    plane_filter16,
    yuv16_to_bgr4,
    yuv16_to_bgr3,
    yuv16_to_rgb6,
    yuv8_to_bgr4,
    yuv8_to_bgr3,
};

transform_id rule_demosaic_hq(const img_type &dst, const img_type &src);
transform_id rule_demosaic_fast(const img_type &dst, const img_type &src);
transform_id rule_plane_filter(const img_type &dst, const img_type &src);
transform_id rule_yuv_to_rgb(const img_type &dst, const img_type &src);

// Address of a transform of the module; null for none.
transform_fn transform_address(transform_id id);

transform_fn KORVAN_CDECL select_demosaic_hq(img_type dst, img_type src);
transform_fn KORVAN_CDECL select_demosaic_fast(img_type dst, img_type src);
transform_fn KORVAN_CDECL select_plane_filter(img_type dst, img_type src);
transform_fn KORVAN_CDECL select_yuv_to_rgb(img_type dst, img_type src);

}  // namespace korvan
