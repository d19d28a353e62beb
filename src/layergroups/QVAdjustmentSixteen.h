#pragma once
// Sixteen-pixel forms of the eight-pixel helpers in QVAdjustmentEight.h: the same operations in the
// same order lane by lane. Include it only in files built for processors with 512-bit vectors
// throughout, after their target is set (see kernels/PixelMathSixteen.h).

#include "kernels/PixelMathSixteen.h"

namespace qvlg {

// tableIndexEight on sixteen lanes: x clamped to the n entries, NaN to 0.
[[gnu::always_inline]] inline __m512i tableIndexSixteen(__m512 x, int n) {
    using namespace qv::kern;
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), set16(static_cast<float>(n - 1))));
}

// exposureInputIndexEight and exposureOutputIndexEight on sixteen lanes.
[[gnu::always_inline]] inline __m512i exposureInputIndexSixteen(__m512 value, __m512 scale, __m512 offset, int n) {
    using namespace qv::kern;
    return tableIndexSixteen(
        _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(value, offset), scale), offset), set16(65535.0f)), n);
}

[[gnu::always_inline]] inline __m512i exposureOutputIndexSixteen(const float* V, __m512i t, __m512 factor, int n) {
    using namespace qv::kern;
    return tableIndexSixteen(_mm512_mul_ps(_mm512_mul_ps(factor, _mm512_i32gather_ps(t, V, 4)), set16(65535.0f)), n);
}

}  // namespace qvlg
