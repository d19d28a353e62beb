#pragma once
// Eight-pixel forms of the four-pixel helpers in QVAdjustmentFour.h for processors with AVX2: the
// same operations in the same order lane by lane, so every lane comes out the bytes the four- and
// one-pixel forms give. And the row loop that takes eight pixels at a time where the processor can.

#include "kernels/PixelMathEight.h"
#include "kernels/qvsimd.h"
#include "layergroups/QVAdjustmentFour.h"

namespace qvlg {

// forEachRowOfFours, where `eights(in, out, m)` (an AVX2 function giving what fours gives) takes
// each row's first m groups of eight pixels when the processor has eight lanes.
template <typename One, typename Fours, typename Eights>
void forEachRowOfEights(const QVImage& input, const QVImage& output, One&& one, Fours&& fours, Eights&& eights) {
#ifdef QV_EIGHT_LANES
    const bool eightLanes = qv::kern::hasEightLanes();
#else
    const bool eightLanes = false;
#endif
    forEachRowOfFours(input, output, one, [&](const float* s, float* d, std::size_t n) {
        std::size_t k = 0;
        if (eightLanes) {
            eights(s, d, n / 2);
            k = n / 2 * 2;
        }
        if (k < n) fours(s + k * 16, d + k * 16, n - k);
    });
}

// forEachRowOfEights, where `sixteens(in, out, m)` (from a file built for 512-bit vectors, giving
// what eights gives) takes each row's first m groups of sixteen pixels when the processor has them.
template <typename One, typename Fours, typename Eights, typename Sixteens>
void forEachRowOfSixteens(const QVImage& input, const QVImage& output, One&& one, Fours&& fours, Eights&& eights,
                          Sixteens&& sixteens) {
    const bool sixteenLanes = hasSixteenLanes();
    forEachRowOfEights(input, output, one, fours, [&](const float* s, float* d, std::size_t m) {
        const std::size_t pairs = sixteenLanes ? m / 2 : 0;
        if (pairs) sixteens(s, d, pairs);
        eights(s + pairs * 64, d + pairs * 64, m - 2 * pairs);
    });
}

#ifdef QV_EIGHT_LANES

using qv::kern::blend8;
using qv::kern::clamp01Eight;
using qv::kern::eq8;
using qv::kern::ge8;
using qv::kern::gt8;
using qv::kern::le8;
using qv::kern::lt8;
using qv::kern::select8;

QV_AVX2 inline __m256 neq8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }

struct HSLEight {
    __m256 h, s, l;
};

// rgbToHSLFour on eight lanes.
QV_AVX2 inline HSLEight rgbToHSLEight(__m256 r, __m256 g, __m256 b) {
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 mx = _mm256_max_ps(_mm256_max_ps(b, g), r), mn = _mm256_min_ps(_mm256_min_ps(b, g), r);
    const __m256 sum = _mm256_add_ps(mx, mn), d = _mm256_sub_ps(mx, mn);
    const __m256 l = _mm256_mul_ps(sum, _mm256_set1_ps(0.5f));
    const __m256 chromatic = neq8(mx, mn);
    const __m256 s = _mm256_and_ps(
        chromatic, _mm256_div_ps(d, blend8(lt8(l, _mm256_set1_ps(0.5f)), sum, _mm256_sub_ps(_mm256_sub_ps(two, mx), mn))));
    const __m256 isR = eq8(r, mx), isG = eq8(g, mx);
    const __m256 q =
        _mm256_div_ps(blend8(isR, _mm256_sub_ps(g, b), blend8(isG, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g))), d);
    const __m256 offset =
        blend8(isR, _mm256_and_ps(lt8(g, b), _mm256_set1_ps(6.0f)), blend8(isG, two, _mm256_set1_ps(4.0f)));
    const __m256 h = _mm256_and_ps(chromatic, _mm256_div_ps(_mm256_add_ps(q, offset), _mm256_set1_ps(6.0f)));
    return {h, s, l};
}

QV_AVX2 inline void hslBoundsEight(__m256 s, __m256 l, __m256& p, __m256& q) {
    const __m256 one = _mm256_set1_ps(1.0f);
    q = blend8(lt8(l, _mm256_set1_ps(0.5f)), _mm256_mul_ps(l, _mm256_add_ps(one, s)),
                _mm256_sub_ps(_mm256_add_ps(l, s), _mm256_mul_ps(l, s)));
    p = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), l), q);
}

// subtractScaledInDouble on eight lanes: float(double(a) - k * double(b)).
QV_AVX2 inline __m256 subtractScaledInDoubleEight(__m256 a, double k, __m256 b) {
    const __m256d kk = _mm256_set1_pd(k);
    const __m256d lo = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                     _mm256_mul_pd(kk, _mm256_cvtps_pd(_mm256_castps256_ps128(b))));
    const __m256d hi = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)),
                                     _mm256_mul_pd(kk, _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1))));
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

// tableIndexFour on eight lanes, kept in a register for the gathers.
QV_AVX2 inline __m256i tableIndexEight(__m256 x, int n) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(static_cast<float>(n - 1)));
    return _mm256_cvttps_epi32(c);
}

// The two table indexes of applyExposureEightFrom: the value's place on the table's input axis
// ((value - offset) * scale + offset, in 65535 steps), and the place of the exposed value (the
// table's value there times the factor), each clamped to the n entries.
QV_AVX2 inline __m256i exposureInputIndexEight(__m256 value, __m256 scale, __m256 offset, int n) {
    return tableIndexEight(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(value, offset), scale), offset), _mm256_set1_ps(65535.0f)),
        n);
}

QV_AVX2 inline __m256i exposureOutputIndexEight(const float* V, __m256i t, __m256 factor, int n) {
    return tableIndexEight(_mm256_mul_ps(_mm256_mul_ps(factor, _mm256_i32gather_ps(V, t, 4)), _mm256_set1_ps(65535.0f)), n);
}

// CExposure::apply(value, factor, scale, offset) lane by lane over the inverse curve V (n entries),
// its last step read from `out`, the curve's ExposureOutputs at that scale and offset.
QV_AVX2 inline __m256 applyExposureEightFrom(const float* V, const float* out, int n, __m256 value, __m256 factor,
                                             __m256 scale, __m256 offset) {
    const __m256i t = exposureInputIndexEight(value, scale, offset, n);
    return _mm256_i32gather_ps(out, exposureOutputIndexEight(V, t, factor, n), 4);
}

#endif

}  // namespace qvlg
