// The bilateral grid's read-back sixteen pixels a vector. This file is built for processors with
// 512-bit vectors throughout and is entered only where the processor has them (hasSixteenLanes()
// in kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "kernels/dt_bilateral_sixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "kernels/ClampSixteen512.h"

namespace {

// Value slices apart, at most, of sixteen pixels whose corners are picked from the cells of
// each slice rather than gathered one by one.
constexpr int32_t kFewSlices = 3;

// A corner's term of the read-back, ((c wx) wy) wz.
inline __m512 term(__m512 c, __m512 a, __m512 b, __m512 d) {
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(c, a), b), d);
}

}  // namespace

// The operations of sliceRow's four-lane loop on sixteen lanes (no fused multiply-add: the
// build keeps products and sums apart), each pixel's eight corners gathered by their offsets.
std::size_t dt_bilateral_sixteen::slice(const SliceRow& r) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 zHi = _mm512_set1_ps(static_cast<float>(r.sizeZ - 1)), sigma = _mm512_set1_ps(r.sigmaR);
    const __m512i zMax = _mm512_set1_epi32(r.sizeZ - 2), oz = _mm512_set1_epi32(static_cast<int32_t>(r.oz));
    const __m512 WY0 = _mm512_set1_ps(r.wy0), WY1 = _mm512_set1_ps(r.wy1), NORM = _mm512_set1_ps(r.norm);
    const float* g0 = r.rowBase;
    const float* g1 = r.rowBase + r.oy;
    const float* g2 = r.rowBase + r.oz;
    const float* g3 = r.rowBase + r.oz + r.oy;
    std::size_t i = 0;
    for (; i + 16 <= r.count; i += 16) {
        // clamp01 (NaN to 0), then the value cell and fraction as placesFour makes them.
        __m512 v = _mm512_loadu_ps(r.src + i);
        v = qv::kern::clamp01Sixteen512(v);
        __m512 gz = _mm512_div_ps(v, sigma);
        gz = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(gz, zero, _CMP_GT_OQ),
                                 _mm512_mask_mov_ps(zHi, _mm512_cmp_ps_mask(gz, zHi, _CMP_LT_OQ), gz));
        const __m512i zi = _mm512_min_epi32(_mm512_cvttps_epi32(gz), zMax);
        const __m512 zf = _mm512_sub_ps(gz, _mm512_cvtepi32_ps(zi));
        const __m512 xf = _mm512_loadu_ps(r.xFrac + i);
        const __m512 wx0 = _mm512_sub_ps(one, xf), wx1 = xf, wz0 = _mm512_sub_ps(one, zf), wz1 = zf;
        __m512 c0, c1, c2, c3, c4, c5, c6, c7;
        // Sixteen pixels over few cells along x and few value slices, as neighbouring pixels mostly
        // are, find their corners among the cells of each slice they reach, sixteen along x read
        // at once (no further than the row's end) and handed to the pixels of that slice.
        const int32_t xFirst = r.xCell[i], xSpan = r.xCell[i + 15] + 1 - xFirst;
        const int32_t zLow = _mm512_reduce_min_epi32(zi), zHigh = _mm512_reduce_max_epi32(zi);
        if (xSpan < 16 && zHigh - zLow <= kFewSlices) {
            const __m512i ix = _mm512_sub_epi32(_mm512_loadu_si512(r.xCell + i), _mm512_set1_epi32(xFirst));
            const __m512i ix1 = _mm512_add_epi32(ix, _mm512_set1_epi32(1));
            const __mmask16 inRow = static_cast<__mmask16>(
                r.oy - static_cast<std::size_t>(xFirst) >= 16 ? 0xffff : (1u << (r.oy - static_cast<std::size_t>(xFirst))) - 1);
            c0 = c1 = c2 = c3 = c4 = c5 = c6 = c7 = zero;
            const __m512i zi1 = _mm512_add_epi32(zi, _mm512_set1_epi32(1));
            for (int32_t z = zLow; z <= zHigh + 1; ++z) {
                const float* at = r.rowBase + static_cast<std::size_t>(xFirst) + static_cast<std::size_t>(z) * r.oz;
                const __m512 lower = _mm512_maskz_loadu_ps(inRow, at), upper = _mm512_maskz_loadu_ps(inRow, at + r.oy);
                const __mmask16 below = _mm512_cmpeq_epi32_mask(zi, _mm512_set1_epi32(z));
                const __mmask16 above = _mm512_cmpeq_epi32_mask(zi1, _mm512_set1_epi32(z));
                c0 = _mm512_mask_permutexvar_ps(c0, below, ix, lower);
                c1 = _mm512_mask_permutexvar_ps(c1, below, ix1, lower);
                c2 = _mm512_mask_permutexvar_ps(c2, below, ix, upper);
                c3 = _mm512_mask_permutexvar_ps(c3, below, ix1, upper);
                c4 = _mm512_mask_permutexvar_ps(c4, above, ix, lower);
                c5 = _mm512_mask_permutexvar_ps(c5, above, ix1, lower);
                c6 = _mm512_mask_permutexvar_ps(c6, above, ix, upper);
                c7 = _mm512_mask_permutexvar_ps(c7, above, ix1, upper);
            }
        } else {
            const __m512i at = _mm512_add_epi32(_mm512_loadu_si512(r.xCell + i), _mm512_mullo_epi32(zi, oz));
            // Each pixel's two neighbours along x at once, as one 64-bit load; the halves then
            // part into the left and right corners of the sixteen pixels.
            const __m256i atLo = _mm512_castsi512_si256(at), atHi = _mm512_extracti64x4_epi64(at, 1);
            const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
            auto corners = [&](const float* base, __m512& left, __m512& right) {
                const __m512 lo = _mm512_castpd_ps(_mm512_i32gather_pd(atLo, reinterpret_cast<const double*>(base), 4));
                const __m512 hi = _mm512_castpd_ps(_mm512_i32gather_pd(atHi, reinterpret_cast<const double*>(base), 4));
                left = _mm512_permutex2var_ps(lo, evens, hi);
                right = _mm512_permutex2var_ps(lo, odds, hi);
            };
            corners(g0, c0, c1);
            corners(g1, c2, c3);
            corners(g2, c4, c5);
            corners(g3, c6, c7);
        }
        __m512 s = zero;
        s = _mm512_add_ps(s, term(c0, wx0, WY0, wz0));
        s = _mm512_add_ps(s, term(c1, wx1, WY0, wz0));
        s = _mm512_add_ps(s, term(c2, wx0, WY1, wz0));
        s = _mm512_add_ps(s, term(c3, wx1, WY1, wz0));
        s = _mm512_add_ps(s, term(c4, wx0, WY0, wz1));
        s = _mm512_add_ps(s, term(c5, wx1, WY0, wz1));
        s = _mm512_add_ps(s, term(c6, wx0, WY1, wz1));
        s = _mm512_add_ps(s, term(c7, wx1, WY1, wz1));
        const __m512 base = r.toOutput ? _mm512_loadu_ps(r.dst + i) : v;
        const __m512 out = _mm512_add_ps(base, _mm512_mul_ps(NORM, s));
        _mm512_storeu_ps(r.dst + i, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(out, zero, _CMP_GT_OQ), out));
    }
    return i;
}

#else

std::size_t dt_bilateral_sixteen::slice(const SliceRow&) { return 0; }

#endif
