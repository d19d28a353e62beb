#pragma once
// Helpers of the files built for processors with 512-bit vectors throughout; include it only
// there, after their target is set.

#include <immintrin.h>

namespace qv::kern {

// clamp01 of sixteen lanes: v >= 0 ? (v <= 1 ? v : 1) : 0, NaN to 0.
[[gnu::always_inline]] inline __m512 clamp01Sixteen512(__m512 v) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, zero, _CMP_GE_OQ),
                               _mm512_mask_mov_ps(one, _mm512_cmp_ps_mask(v, one, _CMP_LE_OQ), v));
}

}  // namespace qv::kern
