// The tone curve sixteen pixels a vector. This file is built for processors with 512-bit vectors
// throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "layergroups/QVCurveGroup/QVCurveSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "kernels/PixelMathSixteen.h"

namespace {

using namespace qv::kern;

// table[i] into lo and table[i + 1] into hi for sixteen lanes: eight pairs to a gather of 64-bit
// words, then the pairs' first and second halves picked out in lane order.
[[gnu::always_inline]] inline void gatherPairs(const float* table, __m512i i, __m512& lo, __m512& hi) {
    const auto* words = reinterpret_cast<const long long*>(table);
    const __m512 p0 = _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_castsi512_si256(i), words, 4));
    const __m512 p1 = _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_extracti64x4_epi64(i, 1), words, 4));
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    lo = _mm512_permutex2var_ps(p0, even, p1), hi = _mm512_permutex2var_ps(p0, odd, p1);
}

}  // namespace

void qvlg::curvesixteen::groups(const float* Tm, const float* const* Tc, float last, const float* src, float* dst,
                                std::size_t m) {
    // A chunk of groups first reads every value's master curve, then the colours' curves, as the
    // eight-lane form does.
    constexpr std::size_t kChunk = 8;
    __m512 master[kChunk][3], excess[kChunk][3], alpha[kChunk];
    const __m512 one = set16(1.0f), M = set16(last), sign = set16(-0.0f);
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = m - k0 < kChunk ? m : k0 + kChunk;
        for (std::size_t k = k0; k < k1; ++k) {
            __m512 ch[4];
            loadPixelsSixteen(src + k * 64, ch[0], ch[1], ch[2], ch[3]);
            const __m512 cA = clamp01Sixteen512(ch[0]);
            alpha[k - k0] = _mm512_add_ps(cA, _mm512_sub_ps(ch[0], cA));
            for (int c = 0; c < 3; ++c) {
                const __m512 v = clamp01Sixteen512(ch[c + 1]);
                excess[k - k0][c] = _mm512_sub_ps(ch[c + 1], v);
                // A clamped value is 0 .. 1 or -0: truncation is floor once -0 keeps its sign.
                const __m512 sm = _mm512_mul_ps(v, M);
                const __m512i i = _mm512_cvttps_epi32(sm);
                const __m512 frac = _mm512_sub_ps(sm, _mm512_or_ps(_mm512_cvtepi32_ps(i), _mm512_and_ps(sm, sign)));
                __m512 lo, hi;
                gatherPairs(Tm, i, lo, hi);
                master[k - k0][c] =
                    clamp01Sixteen512(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(one, frac), lo), _mm512_mul_ps(frac, hi)));
            }
        }
        for (std::size_t k = k0; k < k1; ++k) {
            __m512 ch[3];
            for (int c = 0; c < 3; ++c) {
                const __m512 sm2 = _mm512_mul_ps(master[k - k0][c], M);
                const __m512i j = _mm512_cvttps_epi32(sm2);
                const __m512 f = _mm512_sub_ps(sm2, _mm512_cvtepi32_ps(j));
                __m512 lo, hi;
                gatherPairs(Tc[c], j, lo, hi);
                ch[c] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(one, f), lo), _mm512_mul_ps(f, hi)),
                                      excess[k - k0][c]);
            }
            storePixelsSixteen(dst + k * 64, alpha[k - k0], ch[0], ch[1], ch[2]);
        }
    }
}

#else

void qvlg::curvesixteen::groups(const float*, const float* const*, float, const float*, float*, std::size_t) {}

#endif
