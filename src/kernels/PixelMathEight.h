#pragma once
// Eight pixels' values side by side for processors with AVX2: the four-lane helpers of
// PixelMathFour.h on twice the lanes, with the same operations in the same order lane by lane (no
// fused multiply-add), so that every lane comes out the bytes the one-value form gives. Callers
// check qv::kern::hasEightLanes() once and call their eight-lane code only where it says yes;
// where QV_EIGHT_LANES is not defined (other processors or compilers) there is none.

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_EIGHT_LANES 1
#define QV_AVX2 __attribute__((target("avx2")))

#include <immintrin.h>

#include "kernels/PixelMath.h"

namespace qv::kern {

inline bool hasEightLanes() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return yes;
}

// Eight ARGB pixels turned into planes of A, R, G and B, and back. Each 128-bit half holds four
// pixels (0-3 and 4-7), transposed as the four-lane form does.
QV_AVX2 inline void loadPixelsEight(const float* p, __m256& a, __m256& r, __m256& g, __m256& b) {
    const __m256 p0 = _mm256_loadu2_m128(p + 16, p), p1 = _mm256_loadu2_m128(p + 20, p + 4);
    const __m256 p2 = _mm256_loadu2_m128(p + 24, p + 8), p3 = _mm256_loadu2_m128(p + 28, p + 12);
    const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
    const __m256 t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
    a = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    g = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

QV_AVX2 inline void storePixelsEight(float* p, __m256 a, __m256 r, __m256 g, __m256 b) {
    const __m256 t0 = _mm256_unpacklo_ps(a, r), t1 = _mm256_unpackhi_ps(a, r);
    const __m256 t2 = _mm256_unpacklo_ps(g, b), t3 = _mm256_unpackhi_ps(g, b);
    const __m256 p0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 p2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu2_m128(p + 16, p, p0), _mm256_storeu2_m128(p + 20, p + 4, p1);
    _mm256_storeu2_m128(p + 24, p + 8, p2), _mm256_storeu2_m128(p + 28, p + 12, p3);
}

QV_AVX2 inline __m256 select8(__m256 mask, __m256 yes, __m256 no) {
    return _mm256_or_ps(_mm256_and_ps(mask, yes), _mm256_andnot_ps(mask, no));
}

// select8 in one step by the sign of each lane of the mask: the same for masks of whole lanes,
// as comparisons give them.
QV_AVX2 inline __m256 blend8(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }

// The SSE comparisons' predicates: ordered for <, <=, >, >= and ==.
QV_AVX2 inline __m256 lt8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
QV_AVX2 inline __m256 le8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
QV_AVX2 inline __m256 gt8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
QV_AVX2 inline __m256 ge8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
QV_AVX2 inline __m256 eq8(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }

// clamp01: v >= 0 ? (v <= 1 ? v : 1) : 0, NaN to 0.
// min keeps a -0 (it is below 1) and takes 1 for NaN, which the comparison then zeroes: the
// bytes of the selection in three steps.
QV_AVX2 inline __m256 clamp01Eight(__m256 v) {
    return _mm256_and_ps(ge8(v, _mm256_setzero_ps()), _mm256_min_ps(v, _mm256_set1_ps(1.0f)));
}

QV_AVX2 inline __m256 lumaEight(__m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), r), _mm256_mul_ps(_mm256_set1_ps(0.587f), g)),
                         _mm256_mul_ps(_mm256_set1_ps(0.114f), b));
}

QV_AVX2 inline __m256 max3Eight(__m256 r, __m256 g, __m256 b) { return _mm256_max_ps(b, _mm256_max_ps(g, r)); }
QV_AVX2 inline __m256 min3Eight(__m256 r, __m256 g, __m256 b) { return _mm256_min_ps(b, _mm256_min_ps(g, r)); }

QV_AVX2 inline __m256 saturationEight(__m256 mx, __m256 mn) {
    const __m256 d = _mm256_sub_ps(mx, mn);
    return _mm256_and_ps(gt8(d, _mm256_setzero_ps()), _mm256_div_ps(d, mx));
}

// hueFour on eight lanes.
QV_AVX2 inline __m256 hueEight(__m256 r, __m256 g, __m256 b, __m256 mx, __m256 mn) {
    const __m256 d = _mm256_sub_ps(mx, mn), zero = _mm256_setzero_ps();
    const __m256 isR = eq8(mx, r), isG = eq8(mx, g);
    const __m256 q =
        _mm256_div_ps(blend8(isR, _mm256_sub_ps(g, b), blend8(isG, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g))), d);
    const __m256 hR = blend8(lt8(q, zero), _mm256_add_ps(q, _mm256_set1_ps(6.0f)), q);
    const __m256 hGB = _mm256_add_ps(q, blend8(isG, _mm256_set1_ps(2.0f), _mm256_set1_ps(4.0f)));
    return _mm256_and_ps(gt8(d, zero), blend8(isR, hR, hGB));
}

// hsvSextant lane by lane for sextants 0 .. 5 (the colours R, G, B take v q p p t v, t v v q p p
// and p p t v v q): each bit of the sextant is moved into the sign that a blend reads, three levels
// of blends rather than five of selections.
QV_AVX2 inline void sextantEight(__m256i sextant, __m256 v, __m256 p, __m256 q, __m256 t, __m256& r, __m256& g,
                                 __m256& b) {
    const __m256 b0 = _mm256_castsi256_ps(_mm256_slli_epi32(sextant, 31));
    const __m256 b1 = _mm256_castsi256_ps(_mm256_slli_epi32(sextant, 30));
    const __m256 b2 = _mm256_castsi256_ps(_mm256_slli_epi32(sextant, 29));
    r = blend8(b2, blend8(b0, v, t), blend8(b1, p, blend8(b0, q, v)));
    g = blend8(b2, p, blend8(b1, blend8(b0, q, v), blend8(b0, v, t)));
    b = blend8(b2, blend8(b0, q, v), blend8(b1, blend8(b0, v, t), p));
}

// hsvToRgbFour on eight lanes; should any lane's hue lie outside [0, 6], the eight take the
// one-value form.
QV_AVX2 inline void hsvToRgbEight(__m256 h, __m256 s, __m256 v, __m256& r, __m256& g, __m256& b) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    if (_mm256_movemask_ps(_mm256_and_ps(ge8(h, zero), le8(h, _mm256_set1_ps(6.0f)))) != 0xFF) {
        alignas(32) float hs[8], ss[8], vs[8], rs[8], gs[8], bs[8];
        _mm256_store_ps(hs, h), _mm256_store_ps(ss, s), _mm256_store_ps(vs, v);
        for (int l = 0; l < 8; ++l) hsvToRgb(hs[l], ss[l], vs[l], rs[l], gs[l], bs[l]);
        r = _mm256_load_ps(rs), g = _mm256_load_ps(gs), b = _mm256_load_ps(bs);
        return;
    }
    const __m256 fi = _mm256_min_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(h)), _mm256_set1_ps(5.0f));
    const __m256 f = _mm256_sub_ps(h, fi);
    const __m256 p = _mm256_mul_ps(v, _mm256_sub_ps(one, s));
    const __m256 q = _mm256_mul_ps(v, _mm256_sub_ps(one, _mm256_mul_ps(s, f)));
    const __m256 t = _mm256_mul_ps(v, _mm256_sub_ps(one, _mm256_mul_ps(s, _mm256_sub_ps(one, f))));
    __m256 sR, sG, sB;
    sextantEight(_mm256_cvttps_epi32(fi), v, p, q, t, sR, sG, sB);
    const __m256 coloured = gt8(s, zero);
    r = blend8(coloured, sR, v), g = blend8(coloured, sG, v), b = blend8(coloured, sB, v);
}

}  // namespace qv::kern

#endif
