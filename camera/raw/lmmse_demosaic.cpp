#include "camera/raw/lmmse_demosaic.h"

#include <math.h>

#include <algorithm>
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

// The LMMSE estimate, columns [lo, hi), from the sums over the window of 9
// of the signal less its value at the centre, of their squares and of the
// noise's squares: x = mean + vs / (vs + vn) (d - mean), with error
// variance vs vn / (vs + vn). Sums about the centre keep the variance from
// being the difference of two large numbers.
void estimate(const float *__restrict d, const float *__restrict centre, const float *__restrict sum,
              const float *__restrict squares, const float *__restrict noise, float *__restrict x,
              float *__restrict var, int32_t lo, int32_t hi) {
    const float inv_n = 1.0f / 9.0f;
    for (int32_t c = lo; c < hi; ++c) {
        const float offset = sum[c] * inv_n;
        float vs = squares[c] * inv_n - offset * offset, vn = noise[c] * inv_n;
        vs = vs > variance_floor ? vs : variance_floor;
        vn = vn > variance_floor ? vn : variance_floor;
        const float total = vs + vn, mean = centre[c] + offset;
        x[c] = mean + vs / total * (d[c] - mean);
        var[c] = vs * vn / total;
    }
}

// Adds to the window sums one sample of the window, columns [lo, hi): the
// signal s less the centre's, its square, and the square of the noise d -
// s.
void add_to_window(const float *__restrict s, const float *__restrict d, const float *__restrict centre,
                   float *__restrict sum, float *__restrict squares, float *__restrict noise, int32_t lo,
                   int32_t hi) {
    for (int32_t c = lo; c < hi; ++c) {
        const float v = s[c] - centre[c], n = d[c] - s[c];
        sum[c] += v;
        squares[c] += v * v;
        noise[c] += n * n;
    }
}

// The working planes of one call: rows of padded width, window row i being
// frame row first - pad + i.
struct workspace {
    std::vector<float> planes;
    std::vector<float> rows_work;
    std::vector<float> masks;  // per row parity: green, red, blue site, sign (+1 at green)
};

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
        float *__restrict s = row_of(sv, i);
        for (int32_t c = 0; c < wp; ++c) s[c] = 0;
        for (int k = 0; k < 9; ++k) {
            const float *__restrict d = row_of(dv, i + k - 4);
            const float weight = gauss.w[k];
            for (int32_t c = 0; c < wp; ++c) s[c] += weight * d[c];
        }
    }

    // Green on rows first - 2 .. end + 1 (what the colour differences read).
    if (ws.rows_work.size() < 9 * size_t(wp)) ws.rows_work.resize(9 * size_t(wp));
    float *const dh = ws.rows_work.data(), *const sh = dh + wp, *const xh = sh + wp, *const vh = xh + wp,
                 *const xv = vh + wp, *const vv = xv + wp, *const sums = vv + wp, *const squares_v = sums + wp,
                 *const noise_v = squares_v + wp;
    const int32_t g_lo = sv_lo + window_reach, g_hi = sv_hi - window_reach;
    for (int32_t i = g_lo; i < g_hi; ++i) {
        const float *__restrict mr = row_of(m, i), *__restrict sign = mask(i, 3), *__restrict is_green = mask(i, 0);
        float *__restrict dhr = dh, *__restrict shr = sh;
        for (int32_t c = first_reach; c < wp - first_reach; ++c) {
            const float other =
                ((2.0f * (mr[c - 1] + mr[c + 1]) + 2.0f * mr[c]) - (mr[c - 2] + mr[c + 2])) * 0.25f;
            dhr[c] = (mr[c] - other) * sign[c];
        }
        const int32_t s_lo = first_reach + gauss_reach, s_hi = wp - s_lo;
        for (int32_t c = s_lo; c < s_hi; ++c) shr[c] = 0;
        for (int k = 0; k < 9; ++k) {
            const float weight = gauss.w[k];
            const float *__restrict d = dh + k - 4;
            for (int32_t c = s_lo; c < s_hi; ++c) shr[c] += weight * d[c];
        }
        const int32_t c_lo = first_reach + gauss_reach + window_reach, c_hi = wp - c_lo;
        float *__restrict sum_h = sums, *__restrict squares_h = squares_v, *__restrict noise_h = noise_v;
        for (int32_t c = c_lo; c < c_hi; ++c) sum_h[c] = squares_h[c] = noise_h[c] = 0;
        for (int k = -4; k <= 4; ++k) add_to_window(sh + k, dh + k, sh, sum_h, squares_h, noise_h, c_lo, c_hi);
        estimate(dhr, shr, sum_h, squares_h, noise_h, xh, vh, c_lo, c_hi);
        for (int32_t c = c_lo; c < c_hi; ++c) sum_h[c] = squares_h[c] = noise_h[c] = 0;
        const float *__restrict centres = row_of(sv, i);
        for (int k = -4; k <= 4; ++k)
            add_to_window(row_of(sv, i + k), row_of(dv, i + k), centres, sum_h, squares_h, noise_h, c_lo, c_hi);
        const float *__restrict d_here = row_of(dv, i);
        estimate(d_here, centres, sum_h, squares_h, noise_h, xv, vv, c_lo, c_hi);
        // Fused with weights inverse to the error variances; at green
        // sites the sample itself.
        float *__restrict gr = row_of(g, i);
        const float *__restrict xhr = xh, *__restrict vhr = vh, *__restrict xvr = xv, *__restrict vvr = vv;
        for (int32_t c = c_lo; c < c_hi; ++c) {
            const float x = (vvr[c] * xhr[c] + vhr[c] * xvr[c]) / (vhr[c] + vvr[c]);
            gr[c] = mr[c] + (1.0f - is_green[c]) * x;
        }
    }

    // Colour differences red - green and blue - green: at their own sites,
    // then at the other colour's sites from the four diagonal neighbours,
    // then at green sites from the four direct ones (dv and sv hold them).
    float *dr = dv, *db = sv;
    const int32_t green_lo = first_reach + gauss_reach + window_reach;
    for (int32_t i = g_lo; i < g_hi; ++i) {
        const float *__restrict mr = row_of(m, i), *__restrict gr = row_of(g, i), *__restrict is_red = mask(i, 1),
                    *__restrict is_blue = mask(i, 2);
        float *__restrict r = row_of(dr, i), *__restrict b = row_of(db, i);
        for (int32_t c = green_lo; c < wp - green_lo; ++c) {
            const float d = mr[c] - gr[c];
            r[c] = is_red[c] * d;
            b[c] = is_blue[c] * d;
        }
    }
    // In place: the diagonal neighbours of a red or blue site are sites of
    // the other colour, which this pass does not change.
    for (int32_t i = g_lo + 1; i < g_hi - 1; ++i) {
        const float *__restrict is_red = mask(i, 1), *__restrict is_blue = mask(i, 2);
        float *__restrict r = row_of(dr, i), *__restrict b = row_of(db, i);
        const float *__restrict r_up = row_of(dr, i - 1), *__restrict b_up = row_of(db, i - 1),
                    *__restrict r_down = row_of(dr, i + 1), *__restrict b_down = row_of(db, i + 1);
        for (int32_t c = green_lo + 1; c < wp - green_lo - 1; ++c) {
            r[c] += is_blue[c] * (((r_up[c - 1] + r_up[c + 1]) + (r_down[c - 1] + r_down[c + 1])) * 0.25f);
            b[c] += is_red[c] * (((b_up[c - 1] + b_up[c + 1]) + (b_down[c - 1] + b_down[c + 1])) * 0.25f);
        }
    }
    // Green sites, written straight to the output rows.
    for (int32_t y = first; y < end; ++y) {
        const int32_t i = y - first + pad;
        const float *__restrict is_green = mask(i, 0);
        const float *__restrict r = row_of(dr, i), *__restrict b = row_of(db, i), *__restrict r_up = row_of(dr, i - 1),
                    *__restrict b_up = row_of(db, i - 1), *__restrict r_down = row_of(dr, i + 1),
                    *__restrict b_down = row_of(db, i + 1), *__restrict gr = row_of(g, i);
        float *__restrict go = green_out + size_t(y - first) * size_t(stride),
                          *__restrict ro = red_out + size_t(y - first) * size_t(stride),
                          *__restrict bo = blue_out + size_t(y - first) * size_t(stride);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t c = x + pad;
            go[x] = gr[c];
            ro[x] = r[c] + is_green[c] * (((r_up[c] + r_down[c]) + (r[c - 1] + r[c + 1])) * 0.25f);
            bo[x] = b[c] + is_green[c] * (((b_up[c] + b_down[c]) + (b[c - 1] + b[c + 1])) * 0.25f);
        }
    }
}

}  // namespace

void lmmse_demosaic_rows(const frame &mosaic, int32_t first, int32_t end, float *green, float *red, float *blue,
                         int32_t stride) {
    // In tiles of columns, so that the working planes stay small (a few
    // hundred kilobytes a thread) and in the cache.
    constexpr int32_t tile = 512;
    for (int32_t x0 = 0; x0 < mosaic.width; x0 += tile)
        demosaic_tile(mosaic, first, end, x0, std::min(tile, mosaic.width - x0), green + x0, red + x0, blue + x0,
                      stride);
}

}  // namespace korvan_camera
