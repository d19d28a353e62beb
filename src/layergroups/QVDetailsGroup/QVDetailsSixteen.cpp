// Details' gains sixteen pixels a vector. This file is built for processors with 512-bit vectors
// throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other files.
#include "layergroups/QVDetailsGroup/QVDetailsSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <initializer_list>

#include <immintrin.h>

#include "kernels/ClampSixteen512.h"
#include "kernels/qvsimd.h"

namespace {

// v < 0 ? small : v + small, lane by lane (NaN stays NaN), as offsetFour.
inline __m512 offsetSixteen(__m512 v, __m512 small) {
    return _mm512_mask_mov_ps(_mm512_add_ps(v, small), _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ), small);
}

}  // namespace

// detailRow's four-lane loop on sixteen lanes (no fused multiply-add: the build keeps products
// and sums apart); each pixel's gain is spread over its four lanes and R, G and B are written
// through a mask that leaves A as dst holds it.
std::size_t qvlg::detailsixteen::rows(const float* P0, const float* P1, const float* P2, const float* P3,
                                      const float* mask, const float* src, float* dst, std::size_t n, const float Fo[3],
                                      const float Fs[3], const float Fh[3]) {
    const __m512 half = _mm512_set1_ps(0.5f), three = _mm512_set1_ps(3.0f), small = _mm512_set1_ps(0.001f);
    __m512 fo[3], fs[3], fd[3];
    for (int z = 0; z < 3; ++z)
        fo[z] = _mm512_set1_ps(Fo[z]), fs[z] = _mm512_set1_ps(Fs[z]), fd[z] = _mm512_set1_ps(Fh[z] - Fs[z]);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // The levels' and pixels' rows come from planes in memory: their next cells are asked
        // for ahead.
        for (const float* level : {P0, P1, P2}) prefetchAhead(level + i, 64);
        for (std::size_t line = 0; line < 4; ++line) prefetchAhead(src + i * 4 + line * 16, 256);
        const __m512 p0 = _mm512_loadu_ps(P0 + i), p1 = _mm512_loadu_ps(P1 + i);
        const __m512 p2 = _mm512_loadu_ps(P2 + i), p3 = _mm512_loadu_ps(P3 + i);
        // clamp01 (NaN to 0) of the tone blend.
        __m512 u = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(p3, half), three), half);
        u = qv::kern::clamp01Sixteen512(u);
        __m512 w[3];
        for (int z = 0; z < 3; ++z) w[z] = _mm512_mul_ps(fo[z], _mm512_add_ps(fs[z], _mm512_mul_ps(fd[z], u)));
        __m512 L = _mm512_add_ps(_mm512_mul_ps(w[1], _mm512_sub_ps(p1, p2)), _mm512_mul_ps(w[0], _mm512_sub_ps(p0, p1)));
        L = _mm512_add_ps(_mm512_add_ps(L, _mm512_mul_ps(w[2], _mm512_sub_ps(p2, p3))), p3);
        const __m512 Lp = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(L, p0), _mm512_loadu_ps(mask + i)), p0);
        const __m512 g = _mm512_div_ps(offsetSixteen(Lp, small), offsetSixteen(p0, small));
        for (int q = 0; q < 4; ++q) {
            const int b = 4 * q;
            const __m512i spread = _mm512_setr_epi32(b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2, b + 2, b + 2,
                                                     b + 3, b + 3, b + 3, b + 3);
            const std::size_t at = (i + static_cast<std::size_t>(b)) * 4;
            const __m512 scaled = _mm512_mul_ps(_mm512_loadu_ps(src + at), _mm512_permutexvar_ps(spread, g));
            _mm512_mask_storeu_ps(dst + at, 0xEEEE, scaled);
        }
    }
    return i;
}

#else

std::size_t qvlg::detailsixteen::rows(const float*, const float*, const float*, const float*, const float*, const float*,
                                      float*, std::size_t, const float*, const float*, const float*) {
    return 0;
}

#endif
