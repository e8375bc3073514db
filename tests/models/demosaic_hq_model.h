// Scalar model of a frame of the high-quality demosaic (slot 1): the row
// walk and the edge columns around the per-pixel model of
// tests/support/hq_model.h, in the layout of each destination format;
// shared by the tests and the fuzz target.
#pragma once

#include <stdint.h>

#include <vector>

#include "korvan_img_filter.h"
#include "tests/support/hq_model.h"

namespace korvan_model {
namespace demosaic_hq {

// Destination contents per plane, rows top first, as the model has them.
// src_row(r) gives source row r for r in -2 .. h+1 where the flags allow.
template <typename SrcRow>
std::vector<std::vector<uint8_t>> model_frame(SrcRow src_row, bool eight_bit, int w, int h, int phase0,
                                              uint32_t flags, const color_params &params, uint32_t dst_code,
                                              int dst_planes) {
    const int max_value = eight_bit ? 255 : 65535;
    const korvan_test::model_sites sites =
        korvan_test::model_site_coefs(params, dst_code, eight_bit ? 255.0f : 65535.0f);
    auto sample = [&](int r, int x) -> int32_t {
        if (r < 0 && !(flags & 1)) r += 2;
        if (r >= h && !(flags & 2)) r -= 2;
        const uint8_t *row = src_row(r);
        return eight_bit ? row[x] : int32_t(row[2 * x] | row[2 * x + 1] << 8);
    };
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(dst_planes));
    std::vector<int> ch(size_t(3 * w));
    for (int y = 0; y < h; ++y) {
        const int phase = (y & 1) ? phase0 ^ 2 : phase0;
        for (int p = 2; p <= w - 3; ++p) {
            const int site = (p & 1) ? phase ^ 1 : phase;
            const int32_t S[6] = {sample(y, p),
                                  sample(y, p - 1) + sample(y, p + 1),
                                  sample(y, p - 2) + sample(y, p + 2),
                                  sample(y - 1, p) + sample(y + 1, p),
                                  sample(y - 1, p - 1) + sample(y - 1, p + 1) + sample(y + 1, p - 1) +
                                      sample(y + 1, p + 1),
                                  sample(y - 2, p) + sample(y + 2, p)};
            for (int c = 0; c < 3; ++c)
                ch[size_t(3 * p + c)] =
                    korvan_test::model_channel(&sites.v[site][6 * c], sites.v[site][18 + c], S, max_value);
        }
        for (int c = 0; c < 3; ++c) {
            ch[size_t(c)] = ch[size_t(3 + c)] = ch[size_t(6 + c)];
            ch[size_t(3 * (w - 2) + c)] = ch[size_t(3 * (w - 1) + c)] = ch[size_t(3 * (w - 3) + c)];
        }
        for (int p = 0; p < w; ++p) {
            const int *v = &ch[size_t(3 * p)];
            auto put16 = [](std::vector<uint8_t> &out, int value) {
                out.push_back(uint8_t(value));
                out.push_back(uint8_t(value >> 8));
            };
            if (dst_code == KORVAN_FOURCC_YUGP) {
                for (int c = 0; c < 3; ++c) put16(planes[size_t(c)], v[c]);
            } else if (dst_code == KORVAN_FOURCC_RGB6) {
                for (int value : {v[2], v[1], v[0], 65535}) put16(planes[0], value);
            } else if (dst_code == KORVAN_FOURCC_YU8P) {
                for (int c = 0; c < 3; ++c) planes[size_t(c)].push_back(uint8_t(v[c]));
            } else {
                for (int value : {v[2], v[1], v[0]}) planes[0].push_back(uint8_t(value));
                if (dst_code == KORVAN_FOURCC_BGR4) planes[0].push_back(255);
            }
        }
    }
    return planes;
}

}  // namespace demosaic_hq
}  // namespace korvan_model
