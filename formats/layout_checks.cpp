// Compile-time checks of the binary layout of the host records.
#include <stddef.h>

#include "korvan_img_filter.h"

static_assert(sizeof(img_type) == 16, "img_type is 16 bytes");
static_assert(offsetof(img_buffer, flags) == 16, "flags follow the img_type");
static_assert(sizeof(fast_demosaic_params) == 20, "fast_demosaic_params is 20 bytes");
static_assert(offsetof(fast_demosaic_params, apply_matrix) == 18, "apply_matrix at 18");
static_assert(offsetof(fast_demosaic_params, smooth_green) == 19, "smooth_green at 19");
static_assert(sizeof(color_params) == 68, "color_params is 68 bytes");
static_assert(offsetof(color_params, contrast) == 40, "contrast at 40");
static_assert(offsetof(color_params, gain_b) == 64, "gain_b at 64");
static_assert(sizeof(func_list) == 15 * sizeof(void *), "func_list is 15 words");

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(img_plane) == 8, "img_plane is 8 bytes on 32-bit targets");
static_assert(sizeof(img_buffer) == 52, "img_buffer is 52 bytes on 32-bit targets");
static_assert(offsetof(img_buffer, planes) == 20, "planes start at 20");
static_assert(sizeof(func_list) == 60, "func_list is 60 bytes on 32-bit targets");
#else
static_assert(sizeof(img_plane) == 16, "img_plane is 16 bytes on 64-bit targets");
static_assert(sizeof(img_buffer) == 88, "img_buffer is 88 bytes on 64-bit targets");
#endif

// Single-precision arithmetic rounds to single precision, as on every other
// target: on 32-bit x86 that takes SSE arithmetic (-mfpmath=sse), not the
// x87 unit with its excess precision.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "build 32-bit x86 code with -msse2 -mfpmath=sse"
#endif
static_assert(__FLT_EVAL_METHOD__ == 0, "float expressions are evaluated in float");
