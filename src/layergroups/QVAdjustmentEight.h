#pragma once
// Eight-pixel forms of the four-pixel helpers in QVAdjustmentFour.h for processors with AVX2: the
// same operations in the same order lane by lane, so every lane comes out the bytes the four- and
// one-pixel forms give.

#include "kernels/PixelMathEight.h"
#include "kernels/qvsimd.h"
#include "layergroups/QVAdjustmentFour.h"

namespace qvlg {

#ifdef QV_EIGHT_LANES

using qv::kern::blend8;
using qv::kern::clamp01Eight;
using qv::kern::eq8;
using qv::kern::ge8;
using qv::kern::gt8;
using qv::kern::le8;
using qv::kern::lt8;
using qv::kern::select8;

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
