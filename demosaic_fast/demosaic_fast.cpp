// Transforms of the fast demosaic: the per-call context and the frame driver over
// the rows of a frame or stripe.
#include "demosaic_fast/demosaic_fast.h"

namespace korvan {

namespace {

// True when the byte-coefficient matrix path gives the exact result: every
// coefficient a signed byte, and in each row the positive coefficients add
// up to at most 128 and the negative ones to at least -128.
bool matrix_fits_bytes(const int16_t *m) {
    for (int c = 0; c < 3; ++c) {
        int positive = 0, negative = 0;
        for (int k = 3 * c; k < 3 * c + 3; ++k) {
            if (m[k] < -128 || m[k] > 127) return false;
            (m[k] > 0 ? positive : negative) += m[k];
        }
        if (positive > 128 || negative < -128) return false;
    }
    return true;
}

}  // namespace

void fill_fast_kernel_context(fast_kernel_context *ctx, const fast_demosaic_params *params) {
    const int16_t *m = params->matrix;
    for (int c = 0; c < 3; ++c) {
        ctx->rg_pair[c] = _mm_unpacklo_epi16(_mm_set1_epi16(m[3 * c]), _mm_set1_epi16(m[3 * c + 1]));
        ctx->b_pair[c] = _mm_unpacklo_epi16(_mm_set1_epi16(m[3 * c + 2]), _mm_setzero_si128());
        const uint16_t rg = uint16_t(uint8_t(m[3 * c]) | uint8_t(m[3 * c + 1]) << 8);
        ctx->rg_bytes[c] = _mm_set1_epi16(int16_t(rg));
        ctx->b_bytes[c] = _mm_set1_epi16(int16_t(uint8_t(m[3 * c + 2])));
        ctx->b_bytes_odd[c] = _mm_slli_epi16(ctx->b_bytes[c], 8);
    }
#if defined(__ARM_NEON)
    for (int k = 0; k < 9; ++k) ctx->entries[k] = _mm_set1_epi16(m[k]);
#endif
    ctx->matrix = !params->apply_matrix   ? matrix_kind::off
                  : matrix_fits_bytes(m) ? matrix_kind::bytes
                                         : matrix_kind::wide;
    ctx->smooth_green = params->smooth_green != 0;
}

namespace {

using fast_row_dispatch_fn = void (*)(int phase, const fast_row_record *rec, int32_t width,
                             const fast_kernel_context *ctx);

// Every row r is processed once, top to bottom, with the phase of its
// parity. Its neighbours are rows r-1 and r+1; at the buffer's top and
// bottom a row outside the buffer is read only when the source flags allow
// it, and otherwise the row on the other side, which has the same colour
// order, stands in for it.
template <fast_row_dispatch_fn Row>
void demosaic_fast_rows(const img_buffer &dst, const img_buffer &src,
                        const fast_demosaic_params *params) {
    fast_kernel_context ctx;
    fill_fast_kernel_context(&ctx, params);
    const int phase0 = bayer_phase_from_fourcc(src.type.fourcc);
    const int phase1 = phase0 ^ 2;
    const int32_t w = src.type.width;
    const int32_t h = src.type.height;
    const img_plane in = src.planes[0];
    const img_plane out = dst.planes[0];
    const int32_t above_top = (src.flags & rows_above_readable) ? -1 : 1;
    const int32_t below_bottom = (src.flags & rows_below_readable) ? h : h - 2;
    for (int32_t r = 0; r < h; ++r) {
        const fast_row_record rec{plane_row(in, r == 0 ? above_top : r - 1), plane_row(in, r),
                                  plane_row(in, r == h - 1 ? below_bottom : r + 1),
                                  plane_row(out, r)};
        Row((r & 1) ? phase1 : phase0, &rec, w, &ctx);
    }
}

}  // namespace

void KORVAN_ENTRY demosaic_fast_bgr4(img_buffer dst, img_buffer src,
                                     const fast_demosaic_params *params) {
    demosaic_fast_rows<dispatch_fast_row_bgr4>(dst, src, params);
}

void KORVAN_ENTRY demosaic_fast_bgr3(img_buffer dst, img_buffer src,
                                     const fast_demosaic_params *params) {
    demosaic_fast_rows<dispatch_fast_row_bgr3>(dst, src, params);
}

}  // namespace korvan
