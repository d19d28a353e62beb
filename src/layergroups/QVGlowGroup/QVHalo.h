#pragma once
// What the glow and image radiance effects share: the blur radius that follows the render scale,
// the warmth factors and the colour step that turns a blurred pixel into the halo's colour.

#include <cstdint>

#include <emmintrin.h>

#include "effects/QVPreprocessor.h"
#include "kernels/PixelMathFour.h"

namespace qvlg {

// Box-blur radius for a smoothness s on a pass `width` pixels wide: trunc(width x s x 9 x scale /
// 1024), scale = original width / crop width. 1 when that is not a usable positive number (a
// crop of zero width, for example).
std::int32_t haloRadius(std::uint64_t width, float smooth, const QVPreprocessor& pre);

// Factors for R, G, B of the halo: cooler (w < 0) dims red and green, warmer dims blue and half
// as much green.
void warmthFactors(float w, float f[3]);

// The halo's colour of a blurred pixel g (A, R, G, B): chroma scaled by c in JFIF YCbCr (grey for
// c = 0), then tinted.
void haloColor(const float* g, float c, const float warmth[3], float out[3]);

// haloColor of four blurred pixels given as planes (lanes are pixels), lane by lane the same
// operations, the green one's difference in double as there.
inline void haloColorFour(__m128 r, __m128 g, __m128 b, float c, const float warmth[3], __m128 out[3]) {
    const __m128 C = _mm_set1_ps(c);
    const __m128 Y = qv::kern::lumaFour(r, g, b);
    const __m128 Cb = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(b, Y), _mm_set1_ps(0.565f)), C);
    const __m128 Cr = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(r, Y), _mm_set1_ps(0.713f)), C);
    out[0] = _mm_mul_ps(_mm_add_ps(Y, _mm_mul_ps(_mm_set1_ps(1.403f), Cr)), _mm_set1_ps(warmth[0]));
    const __m128 u = _mm_sub_ps(Y, _mm_mul_ps(_mm_set1_ps(0.344f), Cb)), v = _mm_mul_ps(_mm_set1_ps(0.714f), Cr);
    const __m128d lo = _mm_sub_pd(_mm_cvtps_pd(u), _mm_cvtps_pd(v));
    const __m128d hi = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(u, u)), _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    out[1] = _mm_mul_ps(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)), _mm_set1_ps(warmth[1]));
    out[2] = _mm_mul_ps(_mm_add_ps(Y, _mm_mul_ps(_mm_set1_ps(1.77f), Cb)), _mm_set1_ps(warmth[2]));
}

}  // namespace qvlg
