#include "camera/raw/develop_kernels.h"

#include "simd/intrinsics.h"

namespace korvan_camera {

void rgb6_to_planes(const uint8_t *rows, ptrdiff_t pitch, int32_t n, int32_t stride, float *green, float *red,
                    float *blue) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < n; ++i) {
        const __m128i *bgra = reinterpret_cast<const __m128i *>(rows + ptrdiff_t(i) * pitch);
        const size_t at = size_t(i) * size_t(stride);
        for (int32_t x = 0; x < stride; x += 4) {
            // Four pixels of B, G, R, A words to planes of B, G, R, A.
            const __m128i p01 = _mm_loadu_si128(bgra + x / 2), p23 = _mm_loadu_si128(bgra + x / 2 + 1);
            __m128 p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(p01, zero));
            __m128 p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(p01, zero));
            __m128 p2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(p23, zero));
            __m128 p3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(p23, zero));
            _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
            _mm_store_ps(green + at + size_t(x), p1);
            _mm_store_ps(red + at + size_t(x), _mm_sub_ps(p2, p1));
            _mm_store_ps(blue + at + size_t(x), _mm_sub_ps(p0, p1));
        }
    }
}

// Each column of three sorted, then the median is med3(max of the lows,
// med3 of the middles, min of the highs). Four columns per vector step.
void median3x3(const float *in, float *out, int32_t w, int32_t stride, int32_t n, std::vector<float> &work) {
    work.resize(3 * size_t(stride + 8));
    float *low = work.data(), *mid = low + stride + 8, *high = mid + stride + 8;
    for (int32_t i = 0; i < n; ++i) {
        const float *a = in + size_t(i > 0 ? i - 1 : 0) * size_t(stride);
        const float *b = in + size_t(i) * size_t(stride);
        const float *c = in + size_t(i + 1 < n ? i + 1 : n - 1) * size_t(stride);
        for (int32_t x = 0; x < stride; x += 4) {
            const __m128 va = _mm_load_ps(a + x), vb = _mm_load_ps(b + x), vc = _mm_load_ps(c + x);
            const __m128 lo = _mm_min_ps(va, vb), hi = _mm_max_ps(va, vb);
            _mm_storeu_ps(low + x + 1, _mm_min_ps(lo, vc));
            _mm_storeu_ps(high + x + 1, _mm_max_ps(hi, vc));
            _mm_storeu_ps(mid + x + 1, _mm_max_ps(lo, _mm_min_ps(hi, vc)));
        }
        low[0] = low[1], mid[0] = mid[1], high[0] = high[1];
        low[w + 1] = low[w], mid[w + 1] = mid[w], high[w + 1] = high[w];
        float *o = out + size_t(i) * size_t(stride);
        for (int32_t x = 0; x < stride; x += 4) {
            const __m128 l = _mm_max_ps(_mm_max_ps(_mm_loadu_ps(low + x), _mm_loadu_ps(low + x + 1)),
                                        _mm_loadu_ps(low + x + 2));
            const __m128 h = _mm_min_ps(_mm_min_ps(_mm_loadu_ps(high + x), _mm_loadu_ps(high + x + 1)),
                                        _mm_loadu_ps(high + x + 2));
            const __m128 m0 = _mm_loadu_ps(mid + x), m1 = _mm_loadu_ps(mid + x + 1),
                         m2 = _mm_loadu_ps(mid + x + 2);
            const __m128 m = _mm_max_ps(_mm_min_ps(m0, m1), _mm_min_ps(_mm_max_ps(m0, m1), m2));
            _mm_store_ps(o + x, _mm_max_ps(_mm_min_ps(l, m), _mm_min_ps(_mm_max_ps(l, m), h)));
        }
    }
}

void planes_to_indices(const float *green, const float *red, const float *blue, int32_t stride, int32_t *ri,
                       int32_t *gi, int32_t *bi) {
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(65535.0f), half = _mm_set1_ps(0.5f);
    for (int32_t x = 0; x < stride; x += 4) {
        const __m128 g0 = _mm_load_ps(green + x);
        const __m128 r = _mm_min_ps(_mm_max_ps(_mm_add_ps(g0, _mm_load_ps(red + x)), zero), top);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_add_ps(g0, _mm_load_ps(blue + x)), zero), top);
        const __m128 g = _mm_min_ps(_mm_max_ps(g0, zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ri + x), _mm_cvttps_epi32(_mm_add_ps(r, half)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(gi + x), _mm_cvttps_epi32(_mm_add_ps(g, half)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bi + x), _mm_cvttps_epi32(_mm_add_ps(b, half)));
    }
}

}  // namespace korvan_camera
