// Scalar model of the fast demosaic (slot 2): its per-pixel arithmetic and
// its row walk, written from the definition of the transform and shared by
// the tests and the fuzz target.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "korvan_img_filter.h"

namespace korvan_model {

inline int avg(int a, int b) { return (a + b + 1) >> 1; }

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Division by 64 rounding towards minus infinity.
inline int floor_div64(int v) { return v >= 0 ? v / 64 : -((63 - v) / 64); }

struct model_rgb {
    int r, g, b;
};

// Bayer FourCCs by the colours of their rows, left to right from an even
// column: even rows (row 0 first) and odd rows.
struct bayer_code {
    const char *name;
    const char *even_row, *odd_row;
};

inline const bayer_code bayer_codes[] = {
    {"BA81", "BG", "GR"}, {"GBRG", "GB", "RG"}, {"GRBG", "GR", "BG"}, {"RGGB", "RG", "GB"}};

// The entry of an 8-bit Bayer FourCC (the first entry for any other code).
inline const bayer_code &bayer_code_of(uint32_t fourcc) {
    for (const bayer_code &c : bayer_codes)
        if (KORVAN_FOURCC(c.name[0], c.name[1], c.name[2], c.name[3]) == fourcc) return c;
    return bayer_codes[0];
}

// One pixel at column x (1..w-2) of a row with colours row_colours, from
// the rows above (a), own (s), below (b).
inline model_rgb model_pixel(const uint8_t *a, const uint8_t *s, const uint8_t *b, int x, const char *row_colours,
                             bool smooth) {
    const bool row_is_blue = row_colours[0] == 'B' || row_colours[1] == 'B';
    int row_chroma, other_chroma, green;
    if (row_colours[x & 1] == 'G') {
        row_chroma = avg(s[x - 1], s[x + 1]);
        other_chroma = avg(a[x], b[x]);
        green = s[x];
        if (smooth && abs(a[x - 1] - b[x - 1]) < 7 && abs(a[x - 1] - a[x + 1]) < 7)
            green = avg(avg(avg(a[x - 1], a[x + 1]), avg(b[x - 1], b[x + 1])), s[x]);
    } else {
        row_chroma = s[x];
        const int dh = abs(s[x - 1] - s[x + 1]), dv = abs(a[x] - b[x]);
        const int gh = avg(s[x - 1], s[x + 1]), gv = avg(a[x], b[x]);
        green = dv > dh ? gh : dv < dh ? gv : avg(gv, gh);
        other_chroma = avg(avg(a[x - 1], a[x + 1]), avg(b[x - 1], b[x + 1]));
    }
    return row_is_blue ? model_rgb{other_chroma, green, row_chroma}
                       : model_rgb{row_chroma, green, other_chroma};
}

inline model_rgb model_matrix(const model_rgb &p, const int16_t *m) {
    auto channel = [&](int k) { return clamp255(floor_div64(m[k] * p.r + m[k + 1] * p.g + m[k + 2] * p.b)); };
    return model_rgb{channel(0), channel(3), channel(6)};
}

// The expected destination rows (bpp x w bytes each, top row first).
// src_row(r) gives source row r for r in -1..h.
template <typename SrcRow>
std::vector<uint8_t> model_frame(SrcRow src_row, int w, int h, const bayer_code &code, uint32_t flags,
                                 const fast_demosaic_params &params, int bpp) {
    std::vector<uint8_t> out;
    out.reserve(size_t(bpp) * size_t(w) * size_t(h));
    for (int r = 0; r < h; ++r) {
        const int above = r > 0 ? r - 1 : (flags & 1) ? -1 : 1;
        const int below = r < h - 1 ? r + 1 : (flags & 2) ? h : h - 2;
        const char *colours = (r & 1) ? code.odd_row : code.even_row;
        std::vector<model_rgb> row{size_t(w)};
        for (int x = 1; x <= w - 2; ++x) {
            row[size_t(x)] = model_pixel(src_row(above), src_row(r), src_row(below), x, colours,
                                         params.smooth_green != 0);
            if (params.apply_matrix) row[size_t(x)] = model_matrix(row[size_t(x)], params.matrix);
        }
        row[0] = row[1];
        row[size_t(w - 1)] = row[size_t(w - 2)];
        for (const model_rgb &p : row) {
            out.push_back(uint8_t(p.b));
            out.push_back(uint8_t(p.g));
            out.push_back(uint8_t(p.r));
            if (bpp == 4) out.push_back(255);
        }
    }
    return out;
}

}  // namespace korvan_model
