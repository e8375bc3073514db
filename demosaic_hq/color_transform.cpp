// The colour transform of the high-quality demosaic and the sine and cosine
// of its hue angle.
#include "demosaic_hq/color_transform.h"

#include <string.h>

#include "formats/formats.h"

namespace korvan {

bool is_yuv_fourcc(uint32_t code) { return format_of(code).kind == format_kind::yuv; }

namespace {

// Clamp to [lo, hi]; NaN counts as the upper bound.
float clamp_or_upper(float v, float lo, float hi) {
    if (!(v <= hi)) return hi;
    return v < lo ? lo : v;
}

// ---- Sine and cosine ------------------------------------------------------

// 2/pi in binary, 256 bits, most significant word first.
constexpr uint32_t two_over_pi_bits[8] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0,
    0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
};
constexpr double half_pi = 1.57079632679489661923;
constexpr double quarter_pi = 0.78539816339744830962;

// Taylor series on |r| <= pi/4, carried far enough (r^17, r^18) that the
// truncation stays below 1e-19: the double result is then within a few
// units in the last place, far closer than single precision resolves.
double sin_near_zero(double r) {
    const double z = r * r;
    double p = -1.0 / 355687428096000.0;  // -1/17!
    p = p * z + 1.0 / 1307674368000.0;   // 1/15!
    p = p * z - 1.0 / 6227020800.0;      // -1/13!
    p = p * z + 1.0 / 39916800.0;        // 1/11!
    p = p * z - 1.0 / 362880.0;          // -1/9!
    p = p * z + 1.0 / 5040.0;            // 1/7!
    p = p * z - 1.0 / 120.0;             // -1/5!
    p = p * z + 1.0 / 6.0;               // 1/3!
    return r - r * z * p;
}

double cos_near_zero(double r) {
    const double z = r * r;
    double p = 1.0 / 6402373705728000.0;  // 1/18!
    p = p * z - 1.0 / 20922789888000.0;  // -1/16!
    p = p * z + 1.0 / 87178291200.0;     // 1/14!
    p = p * z - 1.0 / 479001600.0;       // -1/12!
    p = p * z + 1.0 / 3628800.0;         // 1/10!
    p = p * z - 1.0 / 40320.0;           // -1/8!
    p = p * z + 1.0 / 720.0;             // 1/6!
    p = p * z - 1.0 / 24.0;              // -1/4!
    // 1 - z/2 + z^2 * (1/24 - ...): the large part first, its rounding
    // error added back.
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) - z * z * p);
}

// 32 bits of the product starting at bit `pos` (bit 0 = least significant),
// zeros beyond either end.
uint32_t product_bits(const uint32_t *words, int count, int pos) {
    uint32_t v = 0;
    for (int b = 0; b < 32; b += 8) {
        const int bit = pos + b;
        if (bit < 0 || bit >= 32 * count) continue;
        const int w = bit / 32, s = bit % 32;
        uint64_t pair = words[w];
        if (w + 1 < count) pair |= uint64_t(words[w + 1]) << 32;
        v |= uint32_t((pair >> s) & 0xFF) << b;
    }
    return v;
}

}  // namespace

sin_cos_pair sin_cos_of_float(float angle) {
    uint32_t bits;
    memcpy(&bits, &angle, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    if (exponent == 0xFF) {  // NaN or infinity
        const float nan = angle - angle;
        return sin_cos_pair{nan, nan};
    }
    const bool negative = (bits >> 31) != 0;
    const double x = negative ? -double(angle) : double(angle);

    // x = quadrant * pi/2 + r with |r| <= pi/4.
    double r = x;
    unsigned quadrant = 0;
    if (x > quarter_pi) {
        // x = m * 2^e with a 24-bit integer m (x >= pi/4, so x is normal).
        // x * 2/pi = m * P * 2^(e - 256), P = 2/pi * 2^256; its two lowest
        // integer bits give the quadrant, and the next 94 bits the fraction.
        // Bits of 2/pi beyond the 256 kept shift the result by less than
        // 2^-128, so the reduction is exact far beyond double precision.
        const uint32_t m = (bits & 0x7FFFFF) | 0x800000;
        const int e = int(exponent) - 127 - 23;
        uint32_t product[9];
        uint64_t carry = 0;
        for (int i = 0; i < 8; ++i) {
            const uint64_t t = uint64_t(two_over_pi_bits[7 - i]) * m + carry;
            product[i] = uint32_t(t);
            carry = t >> 32;
        }
        product[8] = uint32_t(carry);
        const int point = 256 - e;  // bit position of the value 1
        uint32_t top = product_bits(product, 9, point - 30);  // 2 integer bits, 30 fraction bits
        uint32_t mid = product_bits(product, 9, point - 62);
        uint32_t low = product_bits(product, 9, point - 94);
        quadrant = top >> 30;
        top &= 0x3FFFFFFF;
        double sign = 1.0;
        if (top & 0x20000000) {  // fraction >= 1/2: take the next quadrant, r < 0
            ++quadrant;
            sign = -1.0;
            // 2^94 - fraction, as three words.
            uint64_t t = uint64_t(~low) + 1;
            low = uint32_t(t);
            t = uint64_t(~mid) + (t >> 32);
            mid = uint32_t(t);
            top = (~top + uint32_t(t >> 32)) & 0x3FFFFFFF;
        }
        const double fraction = (double(low) * 0x1p-94 + double(mid) * 0x1p-62) + double(top) * 0x1p-30;
        r = sign * fraction * half_pi;
    }
    const double s = sin_near_zero(r), c = cos_near_zero(r);
    double sin_x, cos_x;
    switch (quadrant & 3) {
        case 0: sin_x = s; cos_x = c; break;
        case 1: sin_x = c; cos_x = -s; break;
        case 2: sin_x = -s; cos_x = -c; break;
        default: sin_x = -c; cos_x = s; break;
    }
    return sin_cos_pair{float(negative ? -sin_x : sin_x), float(cos_x)};
}

color_transform build_color_transform(const color_params &params, bool yuv_output) {
    // Tone: contrast gain f pivoting about half of full scale, luma offset o.
    const float a = clamp_or_upper(params.contrast, -2.0f, 2.0f);
    float f = 1.0f, g = 0.0f;
    if (a > 0.0f) {
        f = 1.0f + a;
        g = -0.5f * a;
    } else if (a < 0.0f) {
        f = 1.0f + 0.5f * a;
        g = -0.25f * a;
    }
    const float o = g + clamp_or_upper(params.brightness, -1.0f, 1.0f);

    // Chroma gain and mixing angle; z is the chroma centre, 0.5 up to rounding.
    const sin_cos_pair sc = sin_cos_of_float(params.hue * 3.1415927f);
    const float X = sc.cos * params.saturation;
    const float Y = sc.sin * params.saturation;
    const float q = (Y + X) * 0.5f;
    const float z = q + (0.5f - q);

    // Input matrix: the colour matrix (when enabled) with its rows scaled
    // by the channel gains.
    const float gains[3] = {params.gain_r, params.gain_g, params.gain_b};
    float M[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M[i][j] = params.color_matrix_enabled ? gains[i] * params.color_matrix[i][j]
                                                  : (i == j ? gains[i] : 0.0f);

    // Chroma rows: both cross terms added, so the hue control mixes U and V
    // symmetrically.
    const float U[3] = {0.512f * Y - 0.173f * X, (-0.427f) * Y + (-0.339f) * X,
                        0.512f * X - 0.084f * Y};
    const float V[3] = {0.512f * X - 0.173f * Y, (-0.339f) * Y + (-0.427f) * X,
                        0.512f * Y - 0.084f * X};
    const float L[3] = {0.299f, 0.587f, 0.114f};

    float T[3][3];
    color_transform out;
    if (yuv_output) {
        for (int j = 0; j < 3; ++j) {
            T[0][j] = f * L[j];
            T[1][j] = U[j];
            T[2][j] = V[j];
        }
        out.offset[0] = o;
        out.offset[1] = z;
        out.offset[2] = z;
    } else {
        for (int j = 0; j < 3; ++j) {
            T[0][j] = 1.370705f * V[j] + f * L[j];
            T[1][j] = (f * L[j] - 0.698001f * V[j]) - 0.328125f * U[j];
            T[2][j] = 1.732446f * U[j] + f * L[j];
        }
        out.offset[0] = 1.370705f * (z - 0.5f) + o;
        out.offset[1] = (((o - 0.698001f * z) + 0.3490005f) - 0.328125f * z) + 0.1640625f;
        out.offset[2] = 1.732446f * (z - 0.5f) + o;
    }

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.matrix[i][j] = (T[i][1] * M[1][j] + T[i][2] * M[2][j]) + T[i][0] * M[0][j];
    return out;
}

}  // namespace korvan
