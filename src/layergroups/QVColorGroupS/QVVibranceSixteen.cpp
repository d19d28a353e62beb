// Vibrance sixteen pixels a vector. This file is built for processors with 512-bit vectors
// throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "layergroups/QVColorGroupS/QVVibranceSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "layergroups/QVAdjustmentSixteen.h"

void qvlg::vibrancesixteen::groups(float a, const float* src, float* dst, std::size_t m) {
    using namespace qv::kern;
    const __m512 one = set16(1.0f), half = set16(0.5f), two = set16(2.0f);
    for (std::size_t k = 0; k < m; ++k) {
        __m512 inA, inR, inG, inB;
        loadPixelsSixteen(src + k * 64, inA, inR, inG, inB);
        const HSLSixteen hsl = rgbToHSLSixteen(clamp01Sixteen512(inR), clamp01Sixteen512(inG), clamp01Sixteen512(inB));
        const __m512 h = hsl.h, sat = hsl.s, l = hsl.l;
        const __m512 dist = blend16(gt16(h, half), _mm512_sub_ps(one, h), h);
        const __m512 ramp = _mm512_div_ps(_mm512_sub_ps(dist, set16(0.01875f)), set16(0.3f - 0.01875f));
        const __m512 w = _mm512_maskz_mov_ps(static_cast<__mmask16>(~le16(dist, set16(0.01875f))),
                                             blend16(gt16(dist, set16(0.3f)), one, ramp));
        const __m512 away = _mm512_andnot_ps(set16(-0.0f), _mm512_sub_ps(sat, half));
        const __m512 gw = _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(half, _mm512_add_ps(l, one)), w),
                                        _mm512_sub_ps(one, _mm512_mul_ps(two, away)));
        __m512 s1;
        if (a < 0.5f) {
            const __m512 inner = _mm512_sub_ps(_mm512_mul_ps(_mm512_mul_ps(set16(2.0f * a), _mm512_sub_ps(one, gw)), sat), sat);
            s1 = _mm512_add_ps(sat, _mm512_mul_ps(set16(1.0f - 2.0f * a), inner));
        } else {
            s1 = _mm512_add_ps(sat, _mm512_mul_ps(_mm512_mul_ps(set16(10.0f * (a - 0.5f) * 2.0f), gw), sat));
        }
        __m512 s2 = _mm512_add_ps(s1, _mm512_mul_ps(_mm512_sub_ps(sat, s1), sat));
        const __mmask16 grey = le16(s2, _mm512_setzero_ps());
        s2 = _mm512_min_ps(one, s2);
        __m512 oR, oG, oB;
        hslToRGBSixteen(h, s2, l, oR, oG, oB);
        storePixelsSixteen(dst + k * 64, inA, blend16(grey, l, oR), blend16(grey, l, oG), blend16(grey, l, oB));
    }
}

#else

void qvlg::vibrancesixteen::groups(float, const float*, float*, std::size_t) {}

#endif
