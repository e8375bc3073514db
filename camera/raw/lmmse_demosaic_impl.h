// The LMMSE demosaic's steps (lmmse_demosaic.h), included by the file of
// each instruction set it is built for: lmmse_demosaic.cpp (the target's
// baseline) and lmmse_demosaic_avx2.cpp (256-bit vectors). Both round
// every operation as written, so they give the same bits.
#pragma once

#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <vector>

#include "camera/raw/lmmse_demosaic.h"
#include "formats/format_registry.h"

namespace korvan_camera {

namespace {

constexpr int32_t pad = lmmse_margin;
// Half-widths: the 5-tap first estimate, the Gaussian, the LMMSE window and
// the box over which the error variances are summed.
constexpr int32_t first_reach = 2, gauss_reach = 4, window_reach = 4, box_reach = 4;
// Green is known on window rows and columns from this far in from the edge.
constexpr int32_t green_reach = first_reach + gauss_reach + window_reach + box_reach;
// Keeps the variances above 0 on flat areas (units of the 0..65535 scale).
constexpr float variance_floor = 0.5f;

// Gaussian of sigma 2 over -4..4, normalised to a sum of 1.
struct gaussian9 {
    float w[9];
    gaussian9() {
        double v[9], sum = 0;
        for (int k = 0; k < 9; ++k) sum += v[k] = exp(-(k - 4) * (k - 4) / 8.0);
        for (int k = 0; k < 9; ++k) w[k] = float(v[k] / sum);
    }
};

// The LMMSE estimate x and its error variance, columns [lo, hi), along a
// direction whose samples lie step floats apart: over the window of 9 of
// the signal s (less its value at the centre, which keeps the variance
// from being the difference of two large numbers), its square and the
// square of the noise d - s, x = mean + vs / (vs + vn) (d - mean), with
// error variance vs vn / (vs + vn). The window's sums stay in registers,
// each taken in the order of the window.
void estimate(const float *__restrict s, const float *__restrict d, ptrdiff_t step, float *__restrict x,
              float *__restrict var, int32_t lo, int32_t hi) {
    const float inv_n = 1.0f / 9.0f;
    const float *__restrict s0 = s - 4 * step, *__restrict s1 = s - 3 * step, *__restrict s2 = s - 2 * step,
                *__restrict s3 = s - step, *__restrict s5 = s + step, *__restrict s6 = s + 2 * step,
                *__restrict s7 = s + 3 * step, *__restrict s8 = s + 4 * step;
    const float *__restrict d0 = d - 4 * step, *__restrict d1 = d - 3 * step, *__restrict d2 = d - 2 * step,
                *__restrict d3 = d - step, *__restrict d5 = d + step, *__restrict d6 = d + 2 * step,
                *__restrict d7 = d + 3 * step, *__restrict d8 = d + 4 * step;
    for (int32_t c = lo; c < hi; ++c) {
        const float centre = s[c];
        const float v0 = s0[c] - centre, v1 = s1[c] - centre, v2 = s2[c] - centre, v3 = s3[c] - centre,
                    v4 = centre - centre, v5 = s5[c] - centre, v6 = s6[c] - centre, v7 = s7[c] - centre,
                    v8 = s8[c] - centre;
        const float n0 = d0[c] - s0[c], n1 = d1[c] - s1[c], n2 = d2[c] - s2[c], n3 = d3[c] - s3[c],
                    n4 = d[c] - centre, n5 = d5[c] - s5[c], n6 = d6[c] - s6[c], n7 = d7[c] - s7[c],
                    n8 = d8[c] - s8[c];
        const float sum = ((((((((0.0f + v0) + v1) + v2) + v3) + v4) + v5) + v6) + v7) + v8;
        const float squares =
            ((((((((0.0f + v0 * v0) + v1 * v1) + v2 * v2) + v3 * v3) + v4 * v4) + v5 * v5) + v6 * v6) + v7 * v7) +
            v8 * v8;
        const float noise =
            ((((((((0.0f + n0 * n0) + n1 * n1) + n2 * n2) + n3 * n3) + n4 * n4) + n5 * n5) + n6 * n6) + n7 * n7) +
            n8 * n8;
        const float offset = sum * inv_n;
        float vs = squares * inv_n - offset * offset, vn = noise * inv_n;
        vs = vs > variance_floor ? vs : variance_floor;
        vn = vn > variance_floor ? vn : variance_floor;
        const float total = vs + vn, mean = centre + offset;
        x[c] = mean + vs / total * (d[c] - mean);
        var[c] = vs * vn / total;
    }
}

// The 9-tap Gaussian of d, columns [lo, hi), along a direction whose
// samples lie step floats apart; the sum in the order of the taps.
void gaussian(const float *__restrict d, ptrdiff_t step, const float *__restrict w, float *__restrict s, int32_t lo,
              int32_t hi) {
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7], w8 = w[8];
    const float *__restrict d0 = d - 4 * step, *__restrict d1 = d - 3 * step, *__restrict d2 = d - 2 * step,
                *__restrict d3 = d - step, *__restrict d5 = d + step, *__restrict d6 = d + 2 * step,
                *__restrict d7 = d + 3 * step, *__restrict d8 = d + 4 * step;
    for (int32_t c = lo; c < hi; ++c)
        s[c] = ((((((((0.0f + w0 * d0[c]) + w1 * d1[c]) + w2 * d2[c]) + w3 * d3[c]) + w4 * d[c]) + w5 * d5[c]) +
                  w6 * d6[c]) + w7 * d7[c]) + w8 * d8[c];
}

// The working planes of one call: rows of padded width, window row i being
// frame row first - pad + i.
struct workspace {
    std::vector<float> planes;
    std::vector<float> rows_work;
    std::vector<float> residual;  // the planes of residual_colour
    std::vector<float> masks;  // per row parity: green, red, blue site, sign (+1 at green)
};

// Term q of the window sums of residual_colour at the colour's sites (0
// elsewhere), columns [lo, hi): 1, G, M, G M or G G in units of full scale.
void window_term(int q, const float *__restrict m, const float *__restrict g, const float *__restrict site, int32_t lo,
                 int32_t hi, float *__restrict out) {
    constexpr float unit = 1.0f / 65535.0f;
    switch (q) {
        case 0:
            for (int32_t c = lo; c < hi; ++c) out[c] = site[c];
            break;
        case 1:
            for (int32_t c = lo; c < hi; ++c) out[c] = site[c] * (g[c] * unit);
            break;
        case 2:
            for (int32_t c = lo; c < hi; ++c) out[c] = site[c] * (m[c] * unit);
            break;
        case 3:
            for (int32_t c = lo; c < hi; ++c) out[c] = site[c] * ((g[c] * unit) * (m[c] * unit));
            break;
        default:
            for (int32_t c = lo; c < hi; ++c) out[c] = site[c] * ((g[c] * unit) * (g[c] * unit));
    }
}

// The linear fit of a colour on green over windows, columns [lo, hi), from
// the window sums of 1, G, M, G M and G G: slope a = cov / (var + eps) and
// intercept b = mean of M - a mean of G.
void fit_windows(const float *__restrict n, const float *__restrict sg, const float *__restrict sm,
                 const float *__restrict sgm, const float *__restrict sgg, int32_t lo, int32_t hi,
                 float *__restrict a, float *__restrict b) {
    constexpr float eps = 1e-4f;
    for (int32_t c = lo; c < hi; ++c) {
        const float inv = 1.0f / n[c];
        const float mg = sg[c] * inv, mm = sm[c] * inv;
        const float var = sgg[c] * inv - mg * mg, cov = sgm[c] * inv - mg * mm;
        const float slope = cov / (var + eps);
        a[c] = slope;
        b[c] = mm - slope * mg;
    }
}

// Red or blue (site mask k of the masks: 1 red, 2 blue) by residual
// interpolation, given green on window rows and columns [green_reach,
// size - green_reach): over each 5x5 window the colour's samples are fitted
// as a linear function of green (a guided filter: a = cov / (var + eps),
// b = mean - a mean of green, in units of full scale), the fits of the
// windows around a pixel are averaged into a tentative colour a G + b, and
// what the samples differ from it is interpolated bilinearly over the
// colour's sites and added. Rows [first, end) of colour - green to out.
void residual_colour(workspace &ws, const float *m, const float *g, const float *masks, int32_t first, int32_t end,
                     int32_t w, int32_t wp, int32_t np, int k, float *out, int32_t stride) {
    constexpr float unit = 1.0f / 65535.0f;
    const size_t plane = size_t(wp) * size_t(np);
    if (ws.residual.size() < 9 * plane) ws.residual.resize(9 * plane);
    float *const sums = ws.residual.data();  // five planes: count, G, M, G M, G G
    float *const across = sums + 5 * plane, *const a = across + plane, *const b = a + plane,
                 *const residual = b + plane;
    const auto at = [&](float *p, int32_t i) { return p + size_t(i) * size_t(wp); };
    const auto in = [&](const float *p, int32_t i) { return p + size_t(i) * size_t(wp); };
    const auto site = [&](int32_t i) { return masks + size_t(4 * ((first - pad + i) & 1) + k) * size_t(wp); };
    const int32_t lo = green_reach, hi_r = np - green_reach, hi_c = wp - green_reach;
    // The five sums over 5x5 windows, rows and columns [lo + 2, hi - 2).
    for (int q = 0; q < 5; ++q) {
        float *const sum = sums + size_t(q) * plane;
        for (int32_t i = lo; i < hi_r; ++i) {
            const float *__restrict mr = in(m, i), *__restrict gr = in(g, i),
                        *__restrict is = site(i);
            float *__restrict row = at(across, i);
            float *__restrict h = at(a, i);  // horizontal sums
            if (is[lo] + is[lo + 1] == 0) {
                // A row without sites of the colour adds nothing.
                for (int32_t c = lo + 2; c < hi_c - 2; ++c) h[c] = 0;
                continue;
            }
            window_term(q, mr, gr, is, lo, hi_c, row);
            for (int32_t c = lo + 2; c < hi_c - 2; ++c) h[c] = (((row[c - 2] + row[c - 1]) + row[c]) + row[c + 1]) + row[c + 2];
        }
        for (int32_t i = lo + 2; i < hi_r - 2; ++i) {
            const float *__restrict h0 = at(a, i - 2), *__restrict h1 = at(a, i - 1), *__restrict h2 = at(a, i),
                        *__restrict h3 = at(a, i + 1), *__restrict h4 = at(a, i + 2);
            float *__restrict v = at(sum, i);
            for (int32_t c = lo + 2; c < hi_c - 2; ++c) v[c] = (((h0[c] + h1[c]) + h2[c]) + h3[c]) + h4[c];
        }
    }
    // The fit of each window, rows and columns [lo + 2, hi - 2).
    for (int32_t i = lo + 2; i < hi_r - 2; ++i)
        fit_windows(at(sums, i), at(sums + plane, i), at(sums + 2 * plane, i), at(sums + 3 * plane, i),
                    at(sums + 4 * plane, i), lo + 2, hi_c - 2, at(across, i), at(residual, i));
    // The fits around each pixel averaged, rows and columns [lo + 4, hi - 4):
    // a and b (the box of across and residual, horizontally into sums'
    // first two planes, then vertically).
    for (int pass = 0; pass < 2; ++pass) {
        float *const src = pass == 0 ? across : residual, *const hor = sums + size_t(pass) * plane,
                     *const dst = pass == 0 ? a : b;
        for (int32_t i = lo + 2; i < hi_r - 2; ++i) {
            const float *__restrict row = at(src, i);
            float *__restrict h = at(hor, i);
            for (int32_t c = lo + 4; c < hi_c - 4; ++c)
                h[c] = (((row[c - 2] + row[c - 1]) + row[c]) + row[c + 1]) + row[c + 2];
        }
        for (int32_t i = lo + 4; i < hi_r - 4; ++i) {
            const float *__restrict h0 = at(hor, i - 2), *__restrict h1 = at(hor, i - 1), *__restrict h2 = at(hor, i),
                        *__restrict h3 = at(hor, i + 1), *__restrict h4 = at(hor, i + 2);
            float *__restrict v = at(dst, i);
            for (int32_t c = lo + 4; c < hi_c - 4; ++c)
                v[c] = ((((h0[c] + h1[c]) + h2[c]) + h3[c]) + h4[c]) * (1.0f / 25.0f);
        }
    }
    // The samples less the tentative colour at the colour's sites (0
    // elsewhere), rows and columns [lo + 4, hi - 4).
    for (int32_t i = lo + 4; i < hi_r - 4; ++i) {
        const float *__restrict mr = in(m, i), *__restrict gr = in(g, i),
                    *__restrict is = site(i), *__restrict ar = at(a, i), *__restrict br = at(b, i);
        float *__restrict r = at(residual, i);
        for (int32_t c = lo + 4; c < hi_c - 4; ++c) r[c] = is[c] * (mr[c] * unit - (ar[c] * (gr[c] * unit) + br[c]));
    }
    // Tentative colour plus the residual interpolated over the colour's
    // sites (weights 1 at the site, 1/2 at its direct neighbours, 1/4 at its
    // diagonal ones: one site of the colour or the mean of two or four), less
    // green, back in samples.
    for (int32_t y = first; y < end; ++y) {
        const int32_t i = y - first + pad;
        const float *__restrict up = at(residual, i - 1), *__restrict here = at(residual, i),
                    *__restrict down = at(residual, i + 1), *__restrict gr = in(g, i),
                    *__restrict ar = at(a, i), *__restrict br = at(b, i);
        float *__restrict o = out + size_t(y - first) * size_t(stride);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t c = x + pad;
            const float spread = (((up[c - 1] + up[c + 1]) + (down[c - 1] + down[c + 1])) * 0.25f +
                                  ((up[c] + down[c]) + (here[c - 1] + here[c + 1])) * 0.5f) +
                                 here[c];
            const float colour = (ar[c] * (gr[c] * unit) + br[c]) + spread;
            o[x] = colour * 65535.0f - gr[c];
        }
    }
}

// Columns [x0, x0 + w) of rows [first, end) (x0 even); the outputs point at
// column x0.
void demosaic_tile(const frame &mosaic, int32_t first, int32_t end, int32_t x0, int32_t w, float *green_out,
                   float *red_out, float *blue_out, int32_t stride) {
    static const gaussian9 gauss;
    const int32_t frame_width = mosaic.width, h = mosaic.height;
    const int32_t wp = w + 2 * pad, np = end - first + 2 * pad;
    const bayer_phase phase = korvan::bayer_phase_from_fourcc(mosaic.fourcc);
    static thread_local workspace ws;
    const size_t plane = size_t(wp) * size_t(np);
    if (ws.planes.size() < 8 * plane) ws.planes.resize(8 * plane);
    if (ws.masks.size() < 8 * size_t(wp)) ws.masks.resize(8 * size_t(wp));
    float *m = ws.planes.data(), *dv = m + plane, *sv = dv + plane, *g = sv + plane;
    // Sites of each row parity (columns of the padded row have the parity
    // of their frame column, pad being even).
    float *masks = ws.masks.data();
    for (int parity = 0; parity < 2; ++parity) {
        float *is_green = masks + size_t(4 * parity) * size_t(wp), *is_red = is_green + wp, *is_blue = is_red + wp,
              *sign = is_blue + wp;
        for (int32_t c = 0; c < wp; ++c) {
            const int colour = int(korvan::bayer_site_colour(phase, parity, c));
            is_green[c] = colour == 1 ? 1.0f : 0.0f;
            is_red[c] = colour == 0 ? 1.0f : 0.0f;
            is_blue[c] = colour == 2 ? 1.0f : 0.0f;
            sign[c] = colour == 1 ? 1.0f : -1.0f;
        }
    }
    auto row_of = [&](float *p, int32_t i) { return p + size_t(i) * size_t(wp); };
    auto mask = [&](int32_t i, int k) {
        return masks + size_t(4 * ((first - pad + i) & 1) + k) * size_t(wp);
    };

    // The mosaic, mirrored past the frame's edges.
    for (int32_t i = 0; i < np; ++i) {
        const uint16_t *src = reinterpret_cast<const uint16_t *>(mosaic.planes[0].row(mirrored(first - pad + i, h)));
        float *row = row_of(m, i);
        for (int32_t c = 0; c < wp; ++c) {
            const int32_t x = x0 - pad + c;
            row[c] = float(src[x >= 0 && x < frame_width ? x : mirrored(x, frame_width)]);
        }
    }

    // Vertical: the first estimate of the difference green - other colour,
    // then its Gaussian.
    const int32_t dv_lo = first_reach, dv_hi = np - first_reach;
    for (int32_t i = dv_lo; i < dv_hi; ++i) {
        const float *__restrict m0 = row_of(m, i - 2), *__restrict m1 = row_of(m, i - 1), *__restrict m2 = row_of(m, i),
                    *__restrict m3 = row_of(m, i + 1), *__restrict m4 = row_of(m, i + 2), *__restrict sign = mask(i, 3);
        float *__restrict d = row_of(dv, i);
        for (int32_t c = 0; c < wp; ++c) {
            const float other = ((2.0f * (m1[c] + m3[c]) + 2.0f * m2[c]) - (m0[c] + m4[c])) * 0.25f;
            d[c] = (m2[c] - other) * sign[c];
        }
    }
    const int32_t sv_lo = dv_lo + gauss_reach, sv_hi = dv_hi - gauss_reach;
    for (int32_t i = sv_lo; i < sv_hi; ++i) {
        gaussian(row_of(dv, i), wp, gauss.w, row_of(sv, i), 0, wp);
    }

    // Green on rows first - 2 .. end + 1 (what the colour differences read).
    if (ws.rows_work.size() < 2 * size_t(wp)) ws.rows_work.resize(2 * size_t(wp));
    float *const dh = ws.rows_work.data(), *const sh = dh + wp;
    const int32_t g_lo = sv_lo + window_reach, g_hi = sv_hi - window_reach;
    const int32_t c_lo = first_reach + gauss_reach + window_reach, c_hi = wp - c_lo;
    float *const xh = ws.planes.data() + 4 * plane, *const vh = xh + plane, *const xv = vh + plane,
                 *const vv = xv + plane;
    for (int32_t i = g_lo; i < g_hi; ++i) {
        const float *__restrict mr = row_of(m, i), *__restrict sign = mask(i, 3);
        float *__restrict dhr = dh;
        for (int32_t c = first_reach; c < wp - first_reach; ++c) {
            const float other =
                ((2.0f * (mr[c - 1] + mr[c + 1]) + 2.0f * mr[c]) - (mr[c - 2] + mr[c + 2])) * 0.25f;
            dhr[c] = (mr[c] - other) * sign[c];
        }
        gaussian(dh, 1, gauss.w, sh, first_reach + gauss_reach, wp - first_reach - gauss_reach);
        estimate(sh, dh, 1, row_of(xh, i), row_of(vh, i), c_lo, c_hi);
        estimate(row_of(sv, i), row_of(dv, i), wp, row_of(xv, i), row_of(vv, i), c_lo, c_hi);
    }
    // The error variances summed over 9x9 boxes (horizontally into the
    // planes of the first estimates, free now, then vertically), so that
    // the choice of direction follows the area around a pixel rather than
    // the noise of one estimate.
    for (int32_t i = g_lo; i < g_hi; ++i)
        for (int pass = 0; pass < 2; ++pass) {
            const float *__restrict v = row_of(pass == 0 ? vh : vv, i);
            float *__restrict o = row_of(pass == 0 ? dv : sv, i);
            for (int32_t c = c_lo + box_reach; c < c_hi - box_reach; ++c)
                o[c] = (((((((v[c - 4] + v[c - 3]) + v[c - 2]) + v[c - 1]) + v[c]) + v[c + 1]) + v[c + 2]) +
                        v[c + 3]) +
                       v[c + 4];
        }
    // Fused with weights inverse to the squares of the summed variances; at
    // green sites the sample itself.
    for (int32_t i = g_lo + box_reach; i < g_hi - box_reach; ++i) {
        const float *__restrict mr = row_of(m, i), *__restrict is_green = mask(i, 0);
        const float *__restrict xhr = row_of(xh, i), *__restrict xvr = row_of(xv, i);
        const float *__restrict h0 = row_of(dv, i - 4), *__restrict h1 = row_of(dv, i - 3),
                    *__restrict h2 = row_of(dv, i - 2), *__restrict h3 = row_of(dv, i - 1),
                    *__restrict h4 = row_of(dv, i), *__restrict h5 = row_of(dv, i + 1),
                    *__restrict h6 = row_of(dv, i + 2), *__restrict h7 = row_of(dv, i + 3),
                    *__restrict h8 = row_of(dv, i + 4);
        const float *__restrict v0 = row_of(sv, i - 4), *__restrict v1 = row_of(sv, i - 3),
                    *__restrict v2 = row_of(sv, i - 2), *__restrict v3 = row_of(sv, i - 1),
                    *__restrict v4 = row_of(sv, i), *__restrict v5 = row_of(sv, i + 1),
                    *__restrict v6 = row_of(sv, i + 2), *__restrict v7 = row_of(sv, i + 3),
                    *__restrict v8 = row_of(sv, i + 4);
        float *__restrict gr = row_of(g, i);
        for (int32_t c = c_lo + box_reach; c < c_hi - box_reach; ++c) {
            const float bh =
                (((((((h0[c] + h1[c]) + h2[c]) + h3[c]) + h4[c]) + h5[c]) + h6[c]) + h7[c]) + h8[c];
            const float bv =
                (((((((v0[c] + v1[c]) + v2[c]) + v3[c]) + v4[c]) + v5[c]) + v6[c]) + v7[c]) + v8[c];
            const float wh = bv * bv, wv = bh * bh;
            const float x = (wh * xhr[c] + wv * xvr[c]) / (wh + wv);
            gr[c] = mr[c] + (1.0f - is_green[c]) * x;
        }
    }

    // Red and blue by residual interpolation, each written straight to the
    // output rows as its difference from green.
    residual_colour(ws, m, g, masks, first, end, w, wp, np, 1, red_out, stride);
    residual_colour(ws, m, g, masks, first, end, w, wp, np, 2, blue_out, stride);
    for (int32_t y = first; y < end; ++y) {
        const float *__restrict gr = row_of(g, y - first + pad);
        float *__restrict go = green_out + size_t(y - first) * size_t(stride);
        for (int32_t x = 0; x < w; ++x) go[x] = gr[x + pad];
    }
}

// Rows [first, end) in tiles of columns, so that the working planes stay
// small (a few hundred kilobytes a thread) and in the cache.
inline void demosaic_rows(const frame &mosaic, int32_t first, int32_t end, float *green, float *red, float *blue,
                          int32_t stride) {
    constexpr int32_t tile = 512;
    for (int32_t x0 = 0; x0 < mosaic.width; x0 += tile)
        demosaic_tile(mosaic, first, end, x0, std::min(tile, mosaic.width - x0), green + x0, red + x0, blue + x0,
                      stride);
}

}  // namespace
}  // namespace korvan_camera
