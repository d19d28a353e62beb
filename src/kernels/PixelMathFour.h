#pragma once
// Four pixels' values side by side, lanes are pixels: the PixelMath helpers lane by lane with the
// same operations in the same order, their branches as selections, so that every lane comes out
// the bytes the one-value form gives.

#include <emmintrin.h>
#include <xmmintrin.h>

#include "kernels/PixelMath.h"

namespace qv::kern {

// Four ARGB pixels turned into planes of A, R, G and B, and back.
inline void loadPixelsFour(const float* p, __m128& a, __m128& r, __m128& g, __m128& b) {
    a = _mm_loadu_ps(p), r = _mm_loadu_ps(p + 4), g = _mm_loadu_ps(p + 8), b = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(a, r, g, b);
}

inline void storePixelsFour(float* p, __m128 a, __m128 r, __m128 g, __m128 b) {
    _MM_TRANSPOSE4_PS(a, r, g, b);
    _mm_storeu_ps(p, a), _mm_storeu_ps(p + 4, r), _mm_storeu_ps(p + 8, g), _mm_storeu_ps(p + 12, b);
}

inline __m128 select4(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// clamp01: v >= 0 ? (v <= 1 ? v : 1) : 0, NaN to 0.
inline __m128 clamp01Four(__m128 v) {
    const __m128 one = _mm_set1_ps(1.0f);
    return _mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), select4(_mm_cmple_ps(v, one), v, one));
}

// luma: 0.299 R + 0.587 G + 0.114 B.
inline __m128 lumaFour(__m128 r, __m128 g, __m128 b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.299f), r), _mm_mul_ps(_mm_set1_ps(0.587f), g)),
                      _mm_mul_ps(_mm_set1_ps(0.114f), b));
}

// std::max({r, g, b}) is _mm_max_ps(b, _mm_max_ps(g, r)) for any values, NaN included; the same
// for min.
inline __m128 max3Four(__m128 r, __m128 g, __m128 b) { return _mm_max_ps(b, _mm_max_ps(g, r)); }
inline __m128 min3Four(__m128 r, __m128 g, __m128 b) { return _mm_min_ps(b, _mm_min_ps(g, r)); }

// saturationOf from the max and min of the channels.
inline __m128 saturationFour(__m128 mx, __m128 mn) {
    const __m128 d = _mm_sub_ps(mx, mn);
    return _mm_and_ps(_mm_cmpgt_ps(d, _mm_setzero_ps()), _mm_div_ps(d, mx));
}

// hueValue with max `mx` and min `mn` of r, g, b. One division: each sector's difference is
// picked before it, not its quotient after.
inline __m128 hueFour(__m128 r, __m128 g, __m128 b, __m128 mx, __m128 mn) {
    const __m128 d = _mm_sub_ps(mx, mn), zero = _mm_setzero_ps();
    const __m128 isR = _mm_cmpeq_ps(mx, r), isG = _mm_cmpeq_ps(mx, g);
    const __m128 q = _mm_div_ps(select4(isR, _mm_sub_ps(g, b), select4(isG, _mm_sub_ps(b, r), _mm_sub_ps(r, g))), d);
    const __m128 hR = select4(_mm_cmplt_ps(q, zero), _mm_add_ps(q, _mm_set1_ps(6.0f)), q);
    const __m128 hGB = _mm_add_ps(q, select4(isG, _mm_set1_ps(2.0f), _mm_set1_ps(4.0f)));
    return _mm_and_ps(_mm_cmpgt_ps(d, zero), select4(isR, hR, hGB));
}

// hsvToRgb. A hue in [0, 6] needs no wrapping (6 falls in the last sector with f = 1, which gives
// the bytes that sector 0 gives with f = 0); should any lane's hue lie outside, the four take the
// one-value form.
inline void hsvToRgbFour(__m128 h, __m128 s, __m128 v, __m128& r, __m128& g, __m128& b) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(h, zero), _mm_cmple_ps(h, _mm_set1_ps(6.0f)))) != 0xF) {
        alignas(16) float hs[4], ss[4], vs[4], rs[4], gs[4], bs[4];
        _mm_store_ps(hs, h), _mm_store_ps(ss, s), _mm_store_ps(vs, v);
        for (int l = 0; l < 4; ++l) hsvToRgb(hs[l], ss[l], vs[l], rs[l], gs[l], bs[l]);
        r = _mm_load_ps(rs), g = _mm_load_ps(gs), b = _mm_load_ps(bs);
        return;
    }
    const __m128 fi = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(h)), _mm_set1_ps(5.0f));
    const __m128 f = _mm_sub_ps(h, fi);
    const __m128 p = _mm_mul_ps(v, _mm_sub_ps(one, s));
    const __m128 q = _mm_mul_ps(v, _mm_sub_ps(one, _mm_mul_ps(s, f)));
    const __m128 t = _mm_mul_ps(v, _mm_sub_ps(one, _mm_mul_ps(s, _mm_sub_ps(one, f))));
    const __m128 i0 = _mm_cmpeq_ps(fi, zero), i1 = _mm_cmpeq_ps(fi, one), i2 = _mm_cmpeq_ps(fi, _mm_set1_ps(2.0f)),
                 i3 = _mm_cmpeq_ps(fi, _mm_set1_ps(3.0f)), i4 = _mm_cmpeq_ps(fi, _mm_set1_ps(4.0f));
    const __m128 sR = select4(i0, v, select4(i1, q, select4(i2, p, select4(i3, p, select4(i4, t, v)))));
    const __m128 sG = select4(i0, t, select4(i1, v, select4(i2, v, select4(i3, q, select4(i4, p, p)))));
    const __m128 sB = select4(i0, p, select4(i1, p, select4(i2, t, select4(i3, v, select4(i4, v, q)))));
    const __m128 coloured = _mm_cmpgt_ps(s, zero);
    r = select4(coloured, sR, v), g = select4(coloured, sG, v), b = select4(coloured, sB, v);
}

}  // namespace qv::kern
