#include "camera/raw/lmmse_demosaic.h"

#include <math.h>

#include <vector>

#include "formats/format_registry.h"

namespace korvan_camera {

namespace {

constexpr int32_t pad = lmmse_margin;
// Half-widths: the 5-tap first estimate, the Gaussian and the LMMSE window.
constexpr int32_t first_reach = 2, gauss_reach = 4, window_reach = 4;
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

// Index of a mirrored coordinate in 0..n-1 (row -1 is row 1).
int32_t mirrored(int32_t i, int32_t n) {
    if (n == 1) return 0;
    const int32_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// The working planes of one call: rows of padded width, window row i being
// frame row first - pad + i.
struct workspace {
    std::vector<float> planes;
    std::vector<float> rows_work;
    std::vector<float> masks;  // per row parity: green, red, blue site, sign (+1 at green)
    int32_t row_floats = 0, rows = 0;
};

}  // namespace

void lmmse_demosaic_rows(const frame &mosaic, int32_t first, int32_t end, float *green_out, float *red_out,
                         float *blue_out, int32_t stride) {
    static const gaussian9 gauss;
    const int32_t w = mosaic.width, h = mosaic.height;
    const int32_t wp = w + 2 * pad, np = end - first + 2 * pad;
    const bayer_phase phase = korvan::bayer_phase_from_fourcc(mosaic.fourcc);
    static thread_local workspace ws;
    const size_t plane = size_t(wp) * size_t(np);
    if (ws.planes.size() < 4 * plane) ws.planes.resize(4 * plane);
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
        for (int32_t x = 0; x < w; ++x) row[x + pad] = float(src[x]);
        for (int32_t c = 0; c < pad; ++c) {
            row[c] = float(src[mirrored(c - pad, w)]);
            row[wp - 1 - c] = float(src[mirrored(w + pad - 1 - c, w)]);
        }
    }

    // Vertical: the first estimate of the difference green - other colour,
    // then its Gaussian.
    const int32_t dv_lo = first_reach, dv_hi = np - first_reach;
    for (int32_t i = dv_lo; i < dv_hi; ++i) {
        const float *m0 = row_of(m, i - 2), *m1 = row_of(m, i - 1), *m2 = row_of(m, i), *m3 = row_of(m, i + 1),
                    *m4 = row_of(m, i + 2), *sign = mask(i, 3);
        float *d = row_of(dv, i);
        for (int32_t c = 0; c < wp; ++c) {
            const float other = ((2.0f * (m1[c] + m3[c]) + 2.0f * m2[c]) - (m0[c] + m4[c])) * 0.25f;
            d[c] = (m2[c] - other) * sign[c];
        }
    }
    const int32_t sv_lo = dv_lo + gauss_reach, sv_hi = dv_hi - gauss_reach;
    for (int32_t i = sv_lo; i < sv_hi; ++i) {
        float *s = row_of(sv, i);
        for (int32_t c = 0; c < wp; ++c) s[c] = 0;
        for (int k = 0; k < 9; ++k) {
            const float *d = row_of(dv, i + k - 4), weight = gauss.w[k];
            for (int32_t c = 0; c < wp; ++c) s[c] += weight * d[c];
        }
    }

    // Green on rows first - 2 .. end + 1 (what the colour differences read).
    if (ws.rows_work.size() < 9 * size_t(wp)) ws.rows_work.resize(9 * size_t(wp));
    float *dh = ws.rows_work.data(), *sh = dh + wp, *xh = sh + wp, *vh = xh + wp, *xv = vh + wp, *vv = xv + wp,
          *sums = vv + wp, *squares_v = sums + wp, *noise_v = squares_v + wp;
    const int32_t g_lo = sv_lo + window_reach, g_hi = sv_hi - window_reach;
    const float inv_n = 1.0f / 9.0f;
    // The LMMSE estimate from the mean, signal and noise variances over the
    // window: x = mean + vs / (vs + vn) (d - mean), with error variance
    // vs vn / (vs + vn). The sums are of the signal less its value at the
    // centre, so that the variance does not come from the difference of two
    // large numbers.
    auto estimate = [&](float d, float centre, float sum, float squares, float noise, float &x, float &var) {
        const float offset = sum * inv_n;
        float vs = squares * inv_n - offset * offset, vn = noise * inv_n;
        vs = vs > variance_floor ? vs : variance_floor;
        vn = vn > variance_floor ? vn : variance_floor;
        const float total = vs + vn, mean = centre + offset;
        x = mean + vs / total * (d - mean);
        var = vs * vn / total;
    };
    for (int32_t i = g_lo; i < g_hi; ++i) {
        const float *mr = row_of(m, i), *sign = mask(i, 3), *is_green = mask(i, 0);
        for (int32_t c = first_reach; c < wp - first_reach; ++c) {
            const float other =
                ((2.0f * (mr[c - 1] + mr[c + 1]) + 2.0f * mr[c]) - (mr[c - 2] + mr[c + 2])) * 0.25f;
            dh[c] = (mr[c] - other) * sign[c];
        }
        for (int32_t c = first_reach + gauss_reach; c < wp - first_reach - gauss_reach; ++c) {
            float sum = 0;
            for (int k = 0; k < 9; ++k) sum += gauss.w[k] * dh[c + k - 4];
            sh[c] = sum;
        }
        const int32_t c_lo = first_reach + gauss_reach + window_reach, c_hi = wp - c_lo;
        for (int32_t c = c_lo; c < c_hi; ++c) {
            float sum = 0, squares = 0, noise = 0;
            const float centre = sh[c];
            for (int k = -4; k <= 4; ++k) {
                const float s = sh[c + k] - centre, n = dh[c + k] - sh[c + k];
                sum += s;
                squares += s * s;
                noise += n * n;
            }
            estimate(dh[c], centre, sum, squares, noise, xh[c], vh[c]);
        }
        for (int32_t c = c_lo; c < c_hi; ++c) sums[c] = squares_v[c] = noise_v[c] = 0;
        const float *centres = row_of(sv, i);
        for (int k = -4; k <= 4; ++k) {
            const float *sr = row_of(sv, i + k), *dr = row_of(dv, i + k);
            for (int32_t c = c_lo; c < c_hi; ++c) {
                const float s = sr[c] - centres[c], n = dr[c] - sr[c];
                sums[c] += s;
                squares_v[c] += s * s;
                noise_v[c] += n * n;
            }
        }
        const float *d_here = row_of(dv, i);
        for (int32_t c = c_lo; c < c_hi; ++c)
            estimate(d_here[c], centres[c], sums[c], squares_v[c], noise_v[c], xv[c], vv[c]);
        // Fused with weights inverse to the error variances; at green
        // sites the sample itself.
        float *gr = row_of(g, i);
        for (int32_t c = c_lo; c < c_hi; ++c) {
            const float x = (vv[c] * xh[c] + vh[c] * xv[c]) / (vh[c] + vv[c]);
            gr[c] = mr[c] + (1.0f - is_green[c]) * x;
        }
    }

    // Colour differences red - green and blue - green: at their own sites,
    // then at the other colour's sites from the four diagonal neighbours,
    // then at green sites from the four direct ones (dv and sv hold them).
    float *dr = dv, *db = sv;
    const int32_t green_lo = first_reach + gauss_reach + window_reach;
    for (int32_t i = g_lo; i < g_hi; ++i) {
        const float *mr = row_of(m, i), *gr = row_of(g, i), *is_red = mask(i, 1), *is_blue = mask(i, 2);
        float *r = row_of(dr, i), *b = row_of(db, i);
        for (int32_t c = green_lo; c < wp - green_lo; ++c) {
            const float d = mr[c] - gr[c];
            r[c] = is_red[c] * d;
            b[c] = is_blue[c] * d;
        }
    }
    // In place: the diagonal neighbours of a red or blue site are sites of
    // the other colour, which this pass does not change.
    for (int32_t i = g_lo + 1; i < g_hi - 1; ++i) {
        const float *is_red = mask(i, 1), *is_blue = mask(i, 2);
        float *r = row_of(dr, i), *b = row_of(db, i);
        const float *r_up = row_of(dr, i - 1), *b_up = row_of(db, i - 1), *r_down = row_of(dr, i + 1),
                    *b_down = row_of(db, i + 1);
        for (int32_t c = green_lo + 1; c < wp - green_lo - 1; ++c) {
            r[c] += is_blue[c] * (((r_up[c - 1] + r_up[c + 1]) + (r_down[c - 1] + r_down[c + 1])) * 0.25f);
            b[c] += is_red[c] * (((b_up[c - 1] + b_up[c + 1]) + (b_down[c - 1] + b_down[c + 1])) * 0.25f);
        }
    }
    // Green sites, written straight to the output rows.
    for (int32_t y = first; y < end; ++y) {
        const int32_t i = y - first + pad;
        const float *is_green = mask(i, 0);
        const float *r = row_of(dr, i), *b = row_of(db, i), *r_up = row_of(dr, i - 1), *b_up = row_of(db, i - 1),
                    *r_down = row_of(dr, i + 1), *b_down = row_of(db, i + 1), *gr = row_of(g, i);
        float *go = green_out + size_t(y - first) * size_t(stride), *ro = red_out + size_t(y - first) * size_t(stride),
              *bo = blue_out + size_t(y - first) * size_t(stride);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t c = x + pad;
            go[x] = gr[c];
            ro[x] = r[c] + is_green[c] * (((r_up[c] + r_down[c]) + (r[c - 1] + r[c + 1])) * 0.25f);
            bo[x] = b[c] + is_green[c] * (((b_up[c] + b_down[c]) + (b[c - 1] + b[c + 1])) * 0.25f);
        }
    }
}

}  // namespace korvan_camera
