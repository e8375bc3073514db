// The row functions of the high-quality demosaic, one per output format,
// generated from the kernel template.
#include "demosaic_hq/hq_kernels.h"

namespace korvan {

void hq_row_yugp(int32_t width, const hq_row_record *rec, const hq_coef_block *block) {
    hq::hq_row<hq::out_yugp>(width, rec, block);
}

void hq_row_rgb6(int32_t width, const hq_row_record *rec, const hq_coef_block *block) {
    hq::hq_row<hq::out_rgb6>(width, rec, block);
}

void hq_row_yu8p(int32_t width, const hq_row_record *rec, const hq_coef_block *block) {
    hq::hq_row<hq::out_yu8p>(width, rec, block);
}

void hq_row_bgr4(int32_t width, const hq_row_record *rec, const hq_coef_block *block) {
    hq::hq_row<hq::out_bgr4>(width, rec, block);
}

void hq_row_bgr3(int32_t width, const hq_row_record *rec, const hq_coef_block *block) {
    hq::hq_row<hq::out_bgr3>(width, rec, block);
}

}  // namespace korvan
