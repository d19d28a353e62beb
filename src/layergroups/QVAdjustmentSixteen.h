#pragma once
// Sixteen-pixel forms of the eight-pixel helpers in QVAdjustmentEight.h: the same operations in the
// same order lane by lane. Include it only in files built for processors with 512-bit vectors
// throughout, after their target is set (see kernels/PixelMathSixteen.h).

#include "kernels/PixelMathSixteen.h"

namespace qvlg {

struct HSLSixteen {
    __m512 h, s, l;
};

// rgbToHSLEight on sixteen lanes.
[[gnu::always_inline]] inline HSLSixteen rgbToHSLSixteen(__m512 r, __m512 g, __m512 b) {
    using namespace qv::kern;
    const __m512 two = set16(2.0f);
    const __m512 mx = _mm512_max_ps(_mm512_max_ps(b, g), r), mn = _mm512_min_ps(_mm512_min_ps(b, g), r);
    const __m512 sum = _mm512_add_ps(mx, mn), d = _mm512_sub_ps(mx, mn);
    const __m512 l = _mm512_mul_ps(sum, set16(0.5f));
    const __mmask16 chromatic = _mm512_cmp_ps_mask(mx, mn, _CMP_NEQ_UQ);
    const __m512 s = _mm512_maskz_mov_ps(
        chromatic, _mm512_div_ps(d, blend16(lt16(l, set16(0.5f)), sum, _mm512_sub_ps(_mm512_sub_ps(two, mx), mn))));
    const __mmask16 isR = eq16(r, mx), isG = eq16(g, mx);
    const __m512 q =
        _mm512_div_ps(blend16(isR, _mm512_sub_ps(g, b), blend16(isG, _mm512_sub_ps(b, r), _mm512_sub_ps(r, g))), d);
    const __m512 offset =
        blend16(isR, _mm512_maskz_mov_ps(lt16(g, b), set16(6.0f)), blend16(isG, two, set16(4.0f)));
    const __m512 h = _mm512_maskz_mov_ps(chromatic, _mm512_div_ps(_mm512_add_ps(q, offset), set16(6.0f)));
    return {h, s, l};
}

// hslBoundsEight on sixteen lanes.
[[gnu::always_inline]] inline void hslBoundsSixteen(__m512 s, __m512 l, __m512& p, __m512& q) {
    using namespace qv::kern;
    const __m512 one = set16(1.0f);
    q = blend16(lt16(l, set16(0.5f)), _mm512_mul_ps(l, _mm512_add_ps(one, s)),
                _mm512_sub_ps(_mm512_add_ps(l, s), _mm512_mul_ps(l, s)));
    p = _mm512_sub_ps(_mm512_mul_ps(set16(2.0f), l), q);
}

// tableIndexEight on sixteen lanes: x clamped to the n entries, NaN to 0.
[[gnu::always_inline]] inline __m512i tableIndexSixteen(__m512 x, int n) {
    using namespace qv::kern;
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), set16(static_cast<float>(n - 1))));
}

// exposureInputIndexEight on sixteen lanes.
[[gnu::always_inline]] inline __m512i exposureInputIndexSixteen(__m512 value, __m512 scale, __m512 offset, int n) {
    using namespace qv::kern;
    return tableIndexSixteen(
        _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(value, offset), scale), offset), set16(65535.0f)), n);
}

// subtractScaledInDoubleEight on sixteen lanes: float(double(a) - k * double(b)).
[[gnu::always_inline]] inline __m512 subtractScaledInDoubleSixteen(__m512 a, double k, __m512 b) {
    using namespace qv::kern;
    const __m512d kk = _mm512_set1_pd(k);
    return floatsOf(_mm512_sub_pd(lowDoubles(a), _mm512_mul_pd(kk, lowDoubles(b))),
                    _mm512_sub_pd(highDoubles(a), _mm512_mul_pd(kk, highDoubles(b))));
}

}  // namespace qvlg
