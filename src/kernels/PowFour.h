#pragma once
// x^y of four lanes as exp(y ln x) with polynomial logarithm and exponential, for loops that call
// powf on every pixel. Not the bytes powf gives: within a few float steps of it where the caller
// keeps to the range below (the tests state the bound), at a fraction of the cost of four calls.

#include <emmintrin.h>
#include <xmmintrin.h>

namespace qv::kern {

// Natural logarithm of positive, normal, finite lanes (others give meaningless values): x = m 2^e
// with m in [sqrt(1/2), sqrt(2)), ln x = e ln 2 + ln m, ln 2 split in two so that e ln 2 keeps
// its precision, and ln(1) is exactly 0. N vectors at once, step by step: each step of the
// polynomial waits on the one before, so one vector alone leaves the arithmetic units idle.
template <int N>
inline void logPositiveFour(const __m128* x, __m128* out) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 e[N], m[N], z[N], y[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const __m128i bits = _mm_castps_si128(x[k]);
        e[k] = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126)));
        // The mantissa in [0.5, 1).
        m[k] = _mm_or_ps(_mm_and_ps(x[k], _mm_castsi128_ps(_mm_set1_epi32(0x007fffff))), _mm_set1_ps(0.5f));
        const __m128 low = _mm_cmplt_ps(m[k], _mm_set1_ps(0.707106781186547524f));
        e[k] = _mm_sub_ps(e[k], _mm_and_ps(low, one));
        m[k] = _mm_sub_ps(_mm_add_ps(m[k], _mm_and_ps(low, m[k])), one);
        z[k] = _mm_mul_ps(m[k], m[k]);
        y[k] = _mm_set1_ps(7.0376836292e-2f);
    }
    static constexpr float kPoly[] = {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f,
                                      -1.6668057665e-1f, 2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
#pragma GCC unroll 8
    for (float c : kPoly)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) y[k] = _mm_add_ps(_mm_mul_ps(y[k], m[k]), _mm_set1_ps(c));
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        y[k] = _mm_mul_ps(_mm_mul_ps(y[k], m[k]), z[k]);
        y[k] = _mm_add_ps(y[k], _mm_mul_ps(e[k], _mm_set1_ps(-2.12194440e-4f)));
        y[k] = _mm_sub_ps(y[k], _mm_mul_ps(z[k], _mm_set1_ps(0.5f)));
        out[k] = _mm_add_ps(_mm_add_ps(m[k], y[k]), _mm_mul_ps(e[k], _mm_set1_ps(0.693359375f)));
    }
}

inline __m128 logPositiveFour(__m128 x) {
    __m128 out;
    logPositiveFour<1>(&x, &out);
    return out;
}

// e^x of lanes within [-80, 80] (others give meaningless values): 2^n e^r with n the nearest
// whole number to x / ln 2 and r the rest, ln 2 again split in two; e^0 is exactly 1.
template <int N>
inline void expFour(const __m128* in, __m128* out) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 x[N], n[N], z[N], y[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        n[k] = _mm_add_ps(_mm_mul_ps(in[k], _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f));
        const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(n[k]));
        n[k] = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, n[k]), one));  // floor
        x[k] = _mm_sub_ps(in[k], _mm_mul_ps(n[k], _mm_set1_ps(0.693359375f)));
        x[k] = _mm_sub_ps(x[k], _mm_mul_ps(n[k], _mm_set1_ps(-2.12194440e-4f)));
        z[k] = _mm_mul_ps(x[k], x[k]);
        y[k] = _mm_set1_ps(1.9875691500e-4f);
    }
    static constexpr float kPoly[] = {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f,
                                      5.0000001201e-1f};
#pragma GCC unroll 8
    for (float c : kPoly)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) y[k] = _mm_add_ps(_mm_mul_ps(y[k], x[k]), _mm_set1_ps(c));
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        y[k] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y[k], z[k]), x[k]), one);
        const __m128i scale = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n[k]), _mm_set1_epi32(127)), 23);
        out[k] = _mm_mul_ps(y[k], _mm_castsi128_ps(scale));
    }
}

inline __m128 expFour(__m128 x) {
    __m128 out;
    expFour<1>(&x, &out);
    return out;
}

}  // namespace qv::kern
