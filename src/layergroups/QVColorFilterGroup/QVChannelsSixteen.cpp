// The channels' mix sixteen pixels a vector. This file is built for processors with 512-bit
// vectors throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "layergroups/QVColorFilterGroup/QVChannelsSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "layergroups/QVAdjustmentSixteen.h"

void qvlg::channelssixteen::groups(const float* src, float* dst, std::size_t m, const float (*bands)[4], const float* V,
                                   const float* outputs, int n) {
    using namespace qv::kern;
    // Each of the bands' columns in one register, a lane to a band, for lookups within registers.
    __m512 column[4];
    for (int c = 0; c < 4; ++c) {
        alignas(64) float lanes[16] = {};
        for (int i = 0; i < 7; ++i) lanes[i] = bands[i][c];
        column[c] = _mm512_load_ps(lanes);
    }
    const __m512 one = set16(1.0f), half = set16(0.5f), full = set16(65535.0f);
    const __m512d six = _mm512_set1_pd(6.0);
    // A chunk of groups first works out every pixel up to its luma's exposure read, then reads
    // them all and finishes the pixels, as the eight-lane form does.
    constexpr std::size_t kChunk = 8;
    __m512 alpha[kChunk], cb[kChunk], cr[kChunk], fs[kChunk];
    __m512i at[kChunk];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = m - k0 < kChunk ? m : k0 + kChunk;
        for (std::size_t k = k0; k < k1; ++k) {
            __m512 a, r, g, b;
            loadPixelsSixteen(src + k * 64, a, r, g, b);
            r = clamp01Sixteen512(r), g = clamp01Sixteen512(g), b = clamp01Sixteen512(b);
            const HSLSixteen c = rgbToHSLSixteen(r, g, b);
            // The band position in double, 6h exact there.
            const __m512d xLo = _mm512_mul_pd(six, lowDoubles(c.h)), xHi = _mm512_mul_pd(six, highDoubles(c.h));
            const __m256i iLo = _mm512_cvttpd_epi32(xLo), iHi = _mm512_cvttpd_epi32(xHi);
            const __m512 f = floatsOf(_mm512_sub_pd(xLo, _mm512_cvtepi32_pd(iLo)), _mm512_sub_pd(xHi, _mm512_cvtepi32_pd(iHi)));
            const __m512i row = _mm512_min_epi32(
                _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(iLo), iHi, 1), _mm512_setzero_si512()),
                _mm512_set1_epi32(6));
            const __m512 L = _mm512_permutexvar_ps(row, column[0]), dL = _mm512_permutexvar_ps(row, column[1]);
            const __m512 S = _mm512_permutexvar_ps(row, column[2]), dS = _mm512_permutexvar_ps(row, column[3]);
            const __m512 F = _mm512_add_ps(L, _mm512_mul_ps(dL, f));
            const __m512 away = _mm512_andnot_ps(set16(-0.0f), _mm512_sub_ps(half, c.l));
            const __m512 E = _mm512_add_ps(one, _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(c.s, set16(0.2f)), _mm512_sub_ps(F, one)),
                                                              _mm512_sub_ps(one, _mm512_mul_ps(set16(2.0f), away))));
            const __m512 Y = lumaSixteen(r, g, b);
            cb[k - k0] = _mm512_add_ps(_mm512_sub_ps(mulSixteen(-0.1687f, r), mulSixteen(0.3313f, g)), _mm512_mul_ps(half, b));
            cr[k - k0] = _mm512_sub_ps(_mm512_sub_ps(_mm512_mul_ps(half, r), mulSixteen(0.4187f, g)), mulSixteen(0.0813f, b));
            const __mmask16 below = lt16(E, one);
            const __m512 scale = blend16(below, set16(0.8f), one);
            const __m512i t = exposureInputIndexSixteen(Y, scale, half, n);
            const __m512 u = _mm512_mul_ps(_mm512_mul_ps(E, E), _mm512_i32gather_ps(t, V, 4));
            // The table at scale 1 from entry n on.
            const __m512i place = tableIndexSixteen(_mm512_mul_ps(u, full), n);
            at[k - k0] = _mm512_mask_add_epi32(place, static_cast<__mmask16>(~below), place, _mm512_set1_epi32(n));
            fs[k - k0] = _mm512_add_ps(S, _mm512_mul_ps(dS, f));
            alpha[k - k0] = a;
        }
        for (std::size_t k = k0; k < k1; ++k) {
            const __m512 Yp = _mm512_i32gather_ps(at[k - k0], outputs, 4);
            const __m512 Cb = cb[k - k0], Cr = cr[k - k0], Fs = fs[k - k0];
            const __m512 R1 = _mm512_add_ps(Yp, mulSixteen(1.402f, Cr));
            const __m512 G1 = _mm512_sub_ps(_mm512_sub_ps(Yp, mulSixteen(0.34414f, Cb)), mulSixteen(0.71414f, Cr));
            const __m512 B1 = _mm512_add_ps(Yp, mulSixteen(1.772f, Cb));
            const __m512 Y2 = lumaSixteen(R1, G1, B1);
            const __m512 Cb2 = _mm512_mul_ps(mulSixteen(0.565f, _mm512_sub_ps(B1, Y2)), Fs);
            const __m512 Cr2 = _mm512_mul_ps(mulSixteen(0.713f, _mm512_sub_ps(R1, Y2)), Fs);
            storePixelsSixteen(dst + k * 64, alpha[k - k0], clamp01Sixteen512(_mm512_add_ps(Y2, mulSixteen(1.403f, Cr2))),
                               clamp01Sixteen512(subtractScaledInDoubleSixteen(_mm512_sub_ps(Y2, mulSixteen(0.344f, Cb2)), 0.714, Cr2)),
                               clamp01Sixteen512(_mm512_add_ps(Y2, mulSixteen(1.77f, Cb2))));
        }
    }
}

#else

void qvlg::channelssixteen::groups(const float*, float*, std::size_t, const float (*)[4], const float*, const float*, int) {}

#endif
