#include "camera/frames/rgb_to_yuv.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "host/korvan_host.h"

namespace korvan_camera {

namespace {

// Slot 6's fixed-point coefficients at each depth: R = Y + (kr v >> shift),
// G = Y + ((-kgv v - kgu u) >> shift), B = Y + (kb u >> shift), the shifts
// arithmetic (rounding down).
struct yuv8_coefficients {
    static constexpr int32_t shift = 6, kr = 88, kgv = 45, kgu = 22, kb = 111, centre = 128, top = 255;
};
struct yuv16_coefficients {
    static constexpr int32_t shift = 14, kr = 22986, kgv = 11698, kgu = 5636, kb = 28999, centre = 32768,
                             top = 65535;
};

// a / 2^shift rounded down, for either sign.
template <int32_t Shift> inline int32_t floor_shift(int32_t a) {
    return a >= 0 ? a >> Shift : -((-a + (1 << Shift) - 1) >> Shift);
}

template <typename K> inline int32_t clamped(int32_t v) { return v < 0 ? 0 : v > K::top ? K::top : v; }

template <typename K, typename T>
void convert_row(const T *rgb, int channels, int32_t n, T *y_row, T *u_row, T *v_row) {
    const double unit = double(1 << K::shift);
    const double a = K::kr / unit, b1 = K::kgv / unit, b2 = K::kgu / unit, c = K::kb / unit;
    const double det = c * b1 + a * (c + b2);
    const int32_t low = -K::centre, high = K::top - K::centre;
    // Each channel's error so far along the row (kept within +-2): among
    // the candidates of the smallest largest error, the one that brings
    // these nearest to zero is taken, so that rounding errors cancel along
    // the row instead of moving the channel's mean.
    int32_t owed[3] = {0, 0, 0};
    for (int32_t x = 0; x < n; ++x) {
        const T *p = rgb + size_t(x) * size_t(channels);
        const int32_t t[3] = {p[0], p[1], p[2]};
        // The continuous solution of slot 6's equations: R - B = a v - c u,
        // G - B = -b1 v - (b2 + c) u.
        const double rb = t[0] - t[2], gb = t[1] - t[2];
        const int32_t u0 = std::min(high, std::max(low, int32_t(lround((-b1 * rb - a * gb) / det))));
        const int32_t v0 = std::min(high, std::max(low, int32_t(lround(((c + b2) * rb - c * gb) / det))));
        int32_t best_y = 0, best_u = 0, best_v = 0, best_error[3] = {0, 0, 0};
        int64_t best_worst = INT64_MAX, best_beyond = 0, best_owed = 0;
        for (int32_t u = u0 - 1; u <= u0 + 1; ++u) {
            if (u < low || u > high) continue;
            const int32_t db = floor_shift<K::shift>(K::kb * u);
            for (int32_t v = v0 - 1; v <= v0 + 1; ++v) {
                if (v < low || v > high) continue;
                const int32_t d[3] = {floor_shift<K::shift>(K::kr * v),
                                      floor_shift<K::shift>(-K::kgv * v - K::kgu * u), db};
                // Y shifts all three alike: the one nearest the mean of the
                // residuals, and its neighbours (the largest error may be
                // smallest there, and clamping moves things at the ends).
                const int32_t sum = t[0] - d[0] + t[1] - d[1] + t[2] - d[2];
                const int32_t mean = sum >= 0 ? (sum + 1) / 3 : -((1 - sum) / 3);
                for (int32_t y = mean - 1; y <= mean + 1; ++y) {
                    if (y < 0 || y > K::top) continue;
                    int64_t worst = 0, beyond = 0, left = 0;
                    int32_t e[3];
                    for (int k = 0; k < 3; ++k) {
                        const int32_t out = clamped<K>(y + d[k]);
                        e[k] = t[k] - out;
                        worst = std::max<int64_t>(worst, abs(e[k]));
                        beyond += abs(y + d[k] - out);
                        left += int64_t(owed[k] + e[k]) * (owed[k] + e[k]);
                    }
                    if (worst < best_worst ||
                        (worst == best_worst &&
                         (beyond < best_beyond || (beyond == best_beyond && left < best_owed)))) {
                        best_worst = worst, best_beyond = beyond, best_owed = left;
                        best_y = y, best_u = u, best_v = v;
                        for (int k = 0; k < 3; ++k) best_error[k] = e[k];
                    }
                }
            }
        }
        for (int k = 0; k < 3; ++k) owed[k] = std::min(2, std::max(-2, owed[k] + best_error[k]));
        y_row[x] = T(best_y);
        u_row[x] = T(best_u + K::centre);
        v_row[x] = T(best_v + K::centre);
    }
}

}  // namespace

void rgb_row_to_yuv(const uint8_t *rgb, int channels, int32_t n, uint8_t *y, uint8_t *u, uint8_t *v) {
    convert_row<yuv8_coefficients>(rgb, channels, n, y, u, v);
}

void rgb_row_to_yuv(const uint16_t *rgb, int channels, int32_t n, uint16_t *y, uint16_t *u, uint16_t *v) {
    convert_row<yuv16_coefficients>(rgb, channels, n, y, u, v);
}

frame yuv444_from_rgb(const image &rgb, int threads) {
    const bool wide = rgb.depth == 16;
    frame out = make_frame(wide ? KORVAN_FOURCC_YUGP : KORVAN_FOURCC_YU8P, rgb.width, rgb.height);
    korvan_host::for_rows(unsigned(threads), rgb.height, 1, 32, [&](int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r) {
        if (wide)
            rgb_row_to_yuv(rgb.row<uint16_t>(r), rgb.channels, rgb.width,
                           reinterpret_cast<uint16_t *>(out.planes[0].row(r)),
                           reinterpret_cast<uint16_t *>(out.planes[1].row(r)),
                           reinterpret_cast<uint16_t *>(out.planes[2].row(r)));
        else
            rgb_row_to_yuv(rgb.row<uint8_t>(r), rgb.channels, rgb.width, out.planes[0].row(r),
                           out.planes[1].row(r), out.planes[2].row(r));
    }
    });
    return out;
}

}  // namespace korvan_camera
