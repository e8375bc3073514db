// The directional LMMSE demosaic against a model of it in double
// precision over the whole frame, and the same bits however the rows are
// cut.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "camera/frames/frames.h"
#include "formats/format_registry.h"
#include "camera/raw/develop_kernels.h"
#include "camera/raw/lmmse_demosaic.h"
#include "host/korvan_host.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;

// A mosaic of a scene with smooth shading, colour edges in both directions,
// fine stripes and noise.
frame scene_mosaic(uint32_t fourcc, int32_t w, int32_t h) {
    frame f = make_frame(fourcc, w, h);
    const bayer_phase phase = korvan::bayer_phase_from_fourcc(fourcc);
    uint32_t state = 7;
    for (int32_t y = 0; y < h; ++y) {
        uint16_t *row = reinterpret_cast<uint16_t *>(f.planes[0].row(y));
        for (int32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const double shade = 0.4 + 0.3 * sin(x * 0.09) * cos(y * 0.05);
            const double rgb[3] = {shade * (x > w / 2 ? 1.4 : 0.6), shade, shade * (y > h / 3 ? 1.3 : 0.5)};
            double v = rgb[int(korvan::bayer_site_colour(phase, y, x))] + ((x / 3 + y) % 7 == 0 ? 0.2 : 0.0);
            v += (double(state >> 8) / double(1 << 24) - 0.5) * 0.02;
            row[x] = uint16_t(lround(std::min(1.0, std::max(0.0, v)) * 65535));
        }
    }
    return f;
}

int32_t mirror(int32_t i, int32_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// The whole frame in double precision: planes green, red - green and blue
// - green, w x h each.
struct model_planes {
    std::vector<double> green, red, blue;
};

model_planes model(const frame &f) {
    const int32_t w = f.width, h = f.height;
    const bayer_phase phase = korvan::bayer_phase_from_fourcc(f.fourcc);
    auto sample = [&](int32_t y, int32_t x) {
        return double(reinterpret_cast<const uint16_t *>(f.planes[0].row(mirror(y, h)))[mirror(x, w)]);
    };
    auto colour = [&](int32_t y, int32_t x) { return int(korvan::bayer_site_colour(phase, mirror(y, h), mirror(x, w))); };
    double gauss[9], total = 0;
    for (int k = 0; k < 9; ++k) total += gauss[k] = exp(-(k - 4) * (k - 4) / 8.0);
    for (double &g : gauss) g /= total;
    // The first estimate of green - other colour along a direction (dy, dx).
    auto first = [&](int32_t y, int32_t x, int dy, int dx) {
        const double other = (2 * (sample(y - dy, x - dx) + sample(y + dy, x + dx)) + 2 * sample(y, x) -
                              sample(y - 2 * dy, x - 2 * dx) - sample(y + 2 * dy, x + 2 * dx)) / 4;
        return (sample(y, x) - other) * (colour(y, x) == 1 ? 1 : -1);
    };
    auto smooth = [&](int32_t y, int32_t x, int dy, int dx) {
        double s = 0;
        for (int k = -4; k <= 4; ++k) s += gauss[k + 4] * first(y + k * dy, x + k * dx, dy, dx);
        return s;
    };
    auto estimate = [&](int32_t y, int32_t x, int dy, int dx, double &var) {
        double sum = 0, squares = 0, noise = 0;
        for (int k = -4; k <= 4; ++k) {
            const double s = smooth(y + k * dy, x + k * dx, dy, dx), d = first(y + k * dy, x + k * dx, dy, dx);
            sum += s, squares += s * s, noise += (d - s) * (d - s);
        }
        const double mean = sum / 9, vs = std::max(squares / 9 - mean * mean, 0.5), vn = std::max(noise / 9, 0.5);
        var = vs * vn / (vs + vn);
        return mean + vs / (vs + vn) * (first(y, x, dy, dx) - mean);
    };
    // The directional estimates and their error variances on the frame
    // with a border of nine, then green with a border of five, the
    // variances summed over 9x9 boxes and squared for the weights.
    const int32_t e = 9, ew = w + 2 * e;
    std::vector<double> est_h(size_t(ew) * size_t(h + 2 * e)), est_v(est_h.size()), var_h(est_h.size()),
        var_v(est_h.size());
    auto at_e = [&](int32_t y, int32_t x) { return size_t(y + e) * size_t(ew) + size_t(x + e); };
    for (int32_t y = -e; y < h + e; ++y)
        for (int32_t x = -e; x < w + e; ++x) {
            est_h[at_e(y, x)] = estimate(y, x, 0, 1, var_h[at_e(y, x)]);
            est_v[at_e(y, x)] = estimate(y, x, 1, 0, var_v[at_e(y, x)]);
        }
    const int32_t b = 5, gw = w + 2 * b;
    std::vector<double> green(size_t(gw) * size_t(h + 2 * b));
    auto green_at = [&](int32_t y, int32_t x) -> double & { return green[size_t(y + b) * size_t(gw) + size_t(x + b)]; };
    for (int32_t y = -b; y < h + b; ++y)
        for (int32_t x = -b; x < w + b; ++x) {
            if (colour(y, x) == 1) {
                green_at(y, x) = sample(y, x);
                continue;
            }
            double vh = 0, vv = 0;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) vh += var_h[at_e(y + dy, x + dx)], vv += var_v[at_e(y + dy, x + dx)];
            const double xh = est_h[at_e(y, x)], xv = est_v[at_e(y, x)];
            green_at(y, x) = sample(y, x) + (vv * vv * xh + vh * vh * xv) / (vh * vh + vv * vv);
        }
    // Red and blue by residual interpolation, in units of full scale: the
    // fit of the colour's samples on green over each 5x5 window, the fits
    // around a pixel averaged, and the residual at the colour's sites
    // interpolated bilinearly.
    model_planes out;
    out.green.resize(size_t(w) * size_t(h));
    out.red.resize(out.green.size());
    out.blue.resize(out.green.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.green[size_t(y) * size_t(w) + size_t(x)] = green_at(y, x);
    for (int c : {0, 2}) {
        auto fit = [&](int32_t y, int32_t x, double &a, double &bias) {
            double n = 0, sg = 0, sm = 0, sgm = 0, sgg = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (colour(y + dy, x + dx) != c) continue;
                    const double g = green_at(y + dy, x + dx) / 65535, m = sample(y + dy, x + dx) / 65535;
                    n += 1, sg += g, sm += m, sgm += g * m, sgg += g * g;
                }
            const double mg = sg / n, mm = sm / n;
            a = (sgm / n - mg * mm) / (sgg / n - mg * mg + 1e-4);
            bias = mm - a * mg;
        };
        auto tentative = [&](int32_t y, int32_t x) {
            double a = 0, bias = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    double fa, fb;
                    fit(y + dy, x + dx, fa, fb);
                    a += fa / 25, bias += fb / 25;
                }
            return a * green_at(y, x) / 65535 + bias;
        };
        auto residual = [&](int32_t y, int32_t x) {
            return colour(y, x) == c ? sample(y, x) / 65535 - tentative(y, x) : 0.0;
        };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                double spread = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) spread += residual(y + dy, x + dx) / double((1 + (dy != 0)) * (1 + (dx != 0)));
                (c == 0 ? out.red : out.blue)[size_t(y) * size_t(w) + size_t(x)] =
                    (tentative(y, x) + spread) * 65535 - green_at(y, x);
            }
    }
    return out;
}

using rows_function = void (*)(const frame &, int32_t, int32_t, float *, float *, float *, int32_t);

// The planes of rows [first, end) cut at the given rows, one call each.
std::vector<float> demosaiced(const frame &f, const std::vector<int32_t> &cuts,
                              rows_function rows = lmmse_demosaic_rows) {
    const int32_t w = f.width, h = f.height;
    std::vector<float> planes(3 * size_t(w) * size_t(h));
    float *green = planes.data(), *red = green + size_t(w) * size_t(h), *blue = red + size_t(w) * size_t(h);
    int32_t first = 0;
    for (size_t k = 0; k <= cuts.size(); ++k) {
        const int32_t end = k < cuts.size() ? cuts[k] : h;
        const size_t at = size_t(first) * size_t(w);
        rows(f, first, end, green + at, red + at, blue + at, w);
        first = end;
    }
    return planes;
}

TEST(lmmse_demosaic, matches_a_double_precision_model_in_every_colour_order) {
    for (uint32_t fourcc : {KORVAN_FOURCC_RG16, KORVAN_FOURCC_BG16, KORVAN_FOURCC_BA16, KORVAN_FOURCC_GB16}) {
        SCOPED_TRACE(fourcc_text(fourcc));
        const frame f = scene_mosaic(fourcc, 46, 34);
        const model_planes want = model(f);
        const std::vector<float> got = demosaiced(f, {});
        const size_t n = want.green.size();
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            worst = std::max(worst, fabs(got[i] - want.green[i]));
            worst = std::max(worst, fabs(got[n + i] - want.red[i]));
            worst = std::max(worst, fabs(got[2 * n + i] - want.blue[i]));
        }
        // Single against double precision, on samples of 0..65535: the
        // variances of the red and blue fits are differences of window sums
        // of squares, which keep about 1e-4 of their value in single
        // precision.
        EXPECT_LT(worst, 4);
    }
}

TEST(lmmse_demosaic, the_same_bits_however_the_rows_are_cut) {
    // Frames narrower and shorter than the margin, where the mirror
    // reflects more than once, and a larger one.
    struct size {
        int32_t w, h;
    };
    for (size s : {size{6, 4}, size{9, 14}, size{64, 60}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const frame f = scene_mosaic(KORVAN_FOURCC_GB16, s.w, s.h);
        const std::vector<float> whole = demosaiced(f, {});
        std::vector<int32_t> cuts;
        for (int32_t y = 2; y < s.h; y += 1 + 2 * (y % 3)) cuts.push_back(y);  // odd and even rows
        const std::vector<float> cut = demosaiced(f, cuts);
        EXPECT_EQ(memcmp(whole.data(), cut.data(), whole.size() * sizeof(float)), 0);
        if (s.w < 10) {
            const model_planes want = model(f);
            for (size_t i = 0; i < want.green.size(); ++i) ASSERT_NEAR(whole[i], want.green[i], 0.05) << i;
        }
    }
}

TEST(lmmse_demosaic, the_same_bits_on_baseline_and_avx2_vectors) {
    if (!korvan_host::detect_cpu_support().avx2) GTEST_SKIP() << "the processor has no AVX2";
    for (uint32_t fourcc : {KORVAN_FOURCC_RG16, KORVAN_FOURCC_GB16}) {
        // Widths past one tile of columns and not a multiple of the vectors.
        const frame f = scene_mosaic(fourcc, 531, 38);
        const std::vector<float> baseline = demosaiced(f, {}, lmmse_demosaic_rows_baseline);
        const std::vector<float> wide = demosaiced(f, {}, lmmse_demosaic_rows_avx2);
        EXPECT_EQ(memcmp(baseline.data(), wide.data(), baseline.size() * sizeof(float)), 0) << fourcc_text(fourcc);
    }
}

// The refinement that follows the demosaic: at a red site green moves half
// way to the sample less the filtered difference and red stays the sample;
// at a blue site likewise; at a green site only the differences change, to
// their filtered values. Columns: red, green, blue, green sites, and more
// than a vector's width of them.
TEST(lmmse_demosaic, the_refinement_moves_green_half_way_to_the_filtered_differences) {
    constexpr int32_t n = 19;
    std::vector<float> green(n), red(n), blue(n), red_median(n), blue_median(n), is_red(n), is_blue(n);
    for (int32_t x = 0; x < n; ++x) {
        green[size_t(x)] = 1000.0f + 10.0f * float(x);
        red[size_t(x)] = float(40 * (x % 5)) - 60.0f;
        blue[size_t(x)] = float(-30 * (x % 3)) + 20.0f;
        red_median[size_t(x)] = float(8 * (x % 4));
        blue_median[size_t(x)] = float(-6 * (x % 7));
        is_red[size_t(x)] = x % 4 == 0 ? 1.0f : 0.0f;
        is_blue[size_t(x)] = x % 4 == 2 ? 1.0f : 0.0f;
    }
    std::vector<float> g = green, r = red, b = blue;
    refine_green(red_median.data(), blue_median.data(), is_red.data(), is_blue.data(), n, g.data(), r.data(),
                 b.data());
    for (size_t x = 0; x < size_t(n); ++x) {
        SCOPED_TRACE(x);
        const double sample_r = double(green[x]) + red[x], sample_b = double(green[x]) + blue[x];
        if (is_red[x] != 0) {
            EXPECT_DOUBLE_EQ(g[x], (green[x] + (sample_r - red_median[x])) / 2);
            EXPECT_DOUBLE_EQ(double(g[x]) + r[x], sample_r);
            EXPECT_DOUBLE_EQ(b[x], blue_median[x]);
        } else if (is_blue[x] != 0) {
            EXPECT_DOUBLE_EQ(g[x], (green[x] + (sample_b - blue_median[x])) / 2);
            EXPECT_DOUBLE_EQ(double(g[x]) + b[x], sample_b);
            EXPECT_DOUBLE_EQ(r[x], red_median[x]);
        } else {
            EXPECT_EQ(g[x], green[x]);
            EXPECT_EQ(r[x], red_median[x]);
            EXPECT_EQ(b[x], blue_median[x]);
        }
    }
}

}  // namespace
}  // namespace korvan_camera_test
