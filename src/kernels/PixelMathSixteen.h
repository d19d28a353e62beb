#pragma once
// Sixteen pixels' values side by side: the eight-lane helpers of PixelMathEight.h on 512-bit
// vectors, with the same operations in the same order lane by lane (no fused multiply-add), so
// that every lane comes out the bytes the one-value form gives. Include it only in files built
// for processors with 512-bit vectors throughout, after their target is set, and enter those
// files only where hasSixteenLanes() (kernels/qvsimd.h) says yes. Everything here is always
// inlined, so no copy built for those vectors is left for other files to call.

#include <immintrin.h>

#include "kernels/ClampSixteen512.h"

namespace qv::kern {

#define QV_SIXTEEN [[gnu::always_inline]] inline

// Sixteen ARGB pixels turned into planes of A, R, G and B in pixel order, and back.
QV_SIXTEEN void loadPixelsSixteen(const float* p, __m512& a, __m512& r, __m512& g, __m512& b) {
    const __m512 v0 = _mm512_loadu_ps(p), v1 = _mm512_loadu_ps(p + 16);
    const __m512 v2 = _mm512_loadu_ps(p + 32), v3 = _mm512_loadu_ps(p + 48);
    // Lanes 0-7 one channel of eight pixels, lanes 8-15 the next channel of the same pixels.
    const __m512i ar = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i gb = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512 u0 = _mm512_permutex2var_ps(v0, ar, v1), u1 = _mm512_permutex2var_ps(v0, gb, v1);
    const __m512 u2 = _mm512_permutex2var_ps(v2, ar, v3), u3 = _mm512_permutex2var_ps(v2, gb, v3);
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i hi = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    a = _mm512_permutex2var_ps(u0, lo, u2), r = _mm512_permutex2var_ps(u0, hi, u2);
    g = _mm512_permutex2var_ps(u1, lo, u3), b = _mm512_permutex2var_ps(u1, hi, u3);
}

QV_SIXTEEN void storePixelsSixteen(float* p, __m512 a, __m512 r, __m512 g, __m512 b) {
    // A and R, then G and B, of pixels 0-7 and of pixels 8-15.
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i hi = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m512 u0 = _mm512_permutex2var_ps(a, lo, r), u2 = _mm512_permutex2var_ps(a, hi, r);
    const __m512 u1 = _mm512_permutex2var_ps(g, lo, b), u3 = _mm512_permutex2var_ps(g, hi, b);
    // Pixel k of the eight: its A and R from lanes k and 8 + k of one, G and B of the other.
    const __m512i first = _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
    const __m512i second = _mm512_setr_epi32(4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(u0, first, u1));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(u0, second, u1));
    _mm512_storeu_ps(p + 32, _mm512_permutex2var_ps(u2, first, u3));
    _mm512_storeu_ps(p + 48, _mm512_permutex2var_ps(u2, second, u3));
}

QV_SIXTEEN __m512 set16(float c) { return _mm512_set1_ps(c); }
QV_SIXTEEN __m512 mulSixteen(float c, __m512 x) { return _mm512_mul_ps(_mm512_set1_ps(c), x); }

// The SSE comparisons' predicates as masks: ordered for <, <=, >, >= and ==.
QV_SIXTEEN __mmask16 lt16(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS); }
QV_SIXTEEN __mmask16 le16(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OS); }
QV_SIXTEEN __mmask16 gt16(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OS); }
QV_SIXTEEN __mmask16 ge16(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OS); }
QV_SIXTEEN __mmask16 eq16(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }

// Lanes of `yes` where the mask is set, else of `no`.
QV_SIXTEEN __m512 blend16(__mmask16 mask, __m512 yes, __m512 no) { return _mm512_mask_blend_ps(mask, no, yes); }


QV_SIXTEEN __m512 lumaSixteen(__m512 r, __m512 g, __m512 b) {
    return _mm512_add_ps(_mm512_add_ps(mulSixteen(0.299f, r), mulSixteen(0.587f, g)), mulSixteen(0.114f, b));
}

QV_SIXTEEN __m512 max3Sixteen(__m512 r, __m512 g, __m512 b) { return _mm512_max_ps(b, _mm512_max_ps(g, r)); }
QV_SIXTEEN __m512 min3Sixteen(__m512 r, __m512 g, __m512 b) { return _mm512_min_ps(b, _mm512_min_ps(g, r)); }

QV_SIXTEEN __m512 saturationSixteen(__m512 mx, __m512 mn) {
    const __m512 d = _mm512_sub_ps(mx, mn);
    return _mm512_maskz_mov_ps(gt16(d, _mm512_setzero_ps()), _mm512_div_ps(d, mx));
}

// hueEight on sixteen lanes.
QV_SIXTEEN __m512 hueSixteen(__m512 r, __m512 g, __m512 b, __m512 mx, __m512 mn) {
    const __m512 d = _mm512_sub_ps(mx, mn), zero = _mm512_setzero_ps();
    const __mmask16 isR = eq16(mx, r), isG = eq16(mx, g);
    const __m512 q =
        _mm512_div_ps(blend16(isR, _mm512_sub_ps(g, b), blend16(isG, _mm512_sub_ps(b, r), _mm512_sub_ps(r, g))), d);
    const __m512 hR = blend16(lt16(q, zero), _mm512_add_ps(q, set16(6.0f)), q);
    const __m512 hGB = _mm512_add_ps(q, blend16(isG, set16(2.0f), set16(4.0f)));
    return _mm512_maskz_mov_ps(gt16(d, zero), blend16(isR, hR, hGB));
}

// sextantEight on sixteen lanes: the sextant's bits pick among v, p, q and t by the same blends.
QV_SIXTEEN void sextantSixteen(__m512i sextant, __m512 v, __m512 p, __m512 q, __m512 t, __m512& r, __m512& g,
                               __m512& b) {
    const __mmask16 b0 = _mm512_test_epi32_mask(sextant, _mm512_set1_epi32(1));
    const __mmask16 b1 = _mm512_test_epi32_mask(sextant, _mm512_set1_epi32(2));
    const __mmask16 b2 = _mm512_test_epi32_mask(sextant, _mm512_set1_epi32(4));
    r = blend16(b2, blend16(b0, v, t), blend16(b1, p, blend16(b0, q, v)));
    g = blend16(b2, p, blend16(b1, blend16(b0, q, v), blend16(b0, v, t)));
    b = blend16(b2, blend16(b0, q, v), blend16(b1, blend16(b0, v, t), p));
}

// hsvToRgbEight on sixteen lanes whose hues lie in [0, 6] (the caller makes sure of it: the
// one-value form wraps other hues by whole turns).
QV_SIXTEEN void hsvToRgbSixteen(__m512 h, __m512 s, __m512 v, __m512& r, __m512& g, __m512& b) {
    const __m512 one = set16(1.0f);
    const __m512 fi = _mm512_min_ps(_mm512_cvtepi32_ps(_mm512_cvttps_epi32(h)), set16(5.0f));
    const __m512 f = _mm512_sub_ps(h, fi);
    const __m512 p = _mm512_mul_ps(v, _mm512_sub_ps(one, s));
    const __m512 q = _mm512_mul_ps(v, _mm512_sub_ps(one, _mm512_mul_ps(s, f)));
    const __m512 t = _mm512_mul_ps(v, _mm512_sub_ps(one, _mm512_mul_ps(s, _mm512_sub_ps(one, f))));
    __m512 sR, sG, sB;
    sextantSixteen(_mm512_cvttps_epi32(fi), v, p, q, t, sR, sG, sB);
    const __mmask16 coloured = gt16(s, _mm512_setzero_ps());
    r = blend16(coloured, sR, v), g = blend16(coloured, sG, v), b = blend16(coloured, sB, v);
}

// Lanes 0-7 and 8-15 in double, and sixteen doubles rounded back to floats in that order.
QV_SIXTEEN __m512d lowDoubles(__m512 x) { return _mm512_cvtps_pd(_mm512_castps512_ps256(x)); }
QV_SIXTEEN __m512d highDoubles(__m512 x) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(x, 1)); }
QV_SIXTEEN __m512 floatsOf(__m512d lo, __m512d hi) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
}

#undef QV_SIXTEEN

}  // namespace qv::kern
