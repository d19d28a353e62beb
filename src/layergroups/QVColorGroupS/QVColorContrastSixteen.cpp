// Colour contrast sixteen pixels a vector. This file is built for processors with 512-bit vectors
// throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "layergroups/QVColorGroupS/QVColorContrastSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "kernels/PixelMathSixteen.h"

namespace {

using namespace qv::kern;

// clamp01(e^-(f * f)).
[[gnu::always_inline]] inline __m512 weight(__m512 f) {
    // Flipping the sign bit negates the square, so the exponent is at most 0 and the weight peaks
    // where f is 0.
    return clamp01Sixteen512(expSixteen(_mm512_xor_ps(_mm512_mul_ps(f, f), set16(-0.0f))));
}

// A channel's contrasted value: its three pulls weighed and divided by the weights' sum.
[[gnu::always_inline]] inline __m512 contrast(__m512 c, __m512 K, __m512 wb, __m512 wm, __m512 wd, __m512 sum) {
    const __m512 one = set16(1.0f), half = set16(0.5f);
    // The bright pull scales the distance from 1 by K, the middle pull the distance from one half,
    // and the dark pull is c itself. With K = 1.5, a c of 0.8 is pulled to 0.7 and to 0.95.
    const __m512 hi = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(c, one), K), one), wb);
    const __m512 mid = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(c, half), K), half), wm);
    return _mm512_div_ps(_mm512_add_ps(_mm512_add_ps(hi, mid), _mm512_mul_ps(c, wd)), sum);
}

}  // namespace

void qvlg::colorcontrastsixteen::groups(float k, double e, const float* src, float* dst, std::size_t m) {
    const __m512 K = set16(k), one = set16(1.0f), half = set16(0.5f), zero = _mm512_setzero_ps();
    const __m512 six = set16(6.0f);
    for (std::size_t g16 = 0; g16 < m; ++g16) {
        __m512 inA, inR, inG, inB;
        loadPixelsSixteen(src + g16 * 64, inA, inR, inG, inB);
        const __m512 c0 = clamp01Sixteen512(inR), c1 = clamp01Sixteen512(inG), c2 = clamp01Sixteen512(inB);
        const __m512 mean = _mm512_div_ps(_mm512_add_ps(_mm512_add_ps(c0, c1), c2), set16(3.0f));
        // The three weights peak at a mean of 0, one half and 1. With e = 2.718, a mean of 0.5
        // gives wm = 1 and about 0.158 for each of the others.
        const __m512 wd = weight(scaleInDoubleSixteen(mean, e));
        const __m512 wm = weight(scaleInDoubleSixteen(_mm512_sub_ps(mean, half), 2.0 * e));
        const __m512 wb = weight(scaleInDoubleSixteen(_mm512_sub_ps(mean, one), e));
        const __m512 sum = _mm512_add_ps(_mm512_add_ps(wm, wb), wd);
        const __m512 n0 = contrast(c0, K, wb, wm, wd, sum), n1 = contrast(c1, K, wb, wm, wd, sum),
                     n2 = contrast(c2, K, wb, wm, wd, sum);
        // The instructions return their second operand on a tie, while std::max and std::min
        // return their first, so the operands stand in reverse order to match the one-pixel form.
        const __m512 nmax = _mm512_max_ps(_mm512_max_ps(n2, n1), n0), nmin = _mm512_min_ps(_mm512_min_ps(n2, n1), n0);
        const __m512 spread = _mm512_sub_ps(nmax, nmin);
        // The division runs in every lane; the mask puts 0 where the pulls left no spread or no
        // positive maximum.
        const __m512 S = _mm512_maskz_mov_ps(gt16(spread, zero) & gt16(nmax, zero), _mm512_div_ps(spread, nmax));
        const __m512 V = _mm512_max_ps(_mm512_max_ps(c2, c1), c0), mn = _mm512_min_ps(_mm512_min_ps(c2, c1), c0);
        const __m512 delta = _mm512_sub_ps(V, mn);
        const __mmask16 isR = eq16(c0, V), isG = eq16(c1, V);
        // The numerator is chosen before dividing, so one division serves all three hue cases. Red
        // wins a tie for the maximum, then green.
        const __m512 q = _mm512_div_ps(
            blend16(isR, _mm512_sub_ps(c1, c2), blend16(isG, _mm512_sub_ps(c2, c0), _mm512_sub_ps(c0, c1))), delta);
        __m512 H = blend16(isR, q, _mm512_add_ps(blend16(isG, set16(2.0f), set16(4.0f)), q));
        // Grey lanes divided 0 by 0 above, and the mask replaces that result with hue 0.
        H = _mm512_maskz_mov_ps(gt16(delta, zero), H);
        H = blend16(lt16(H, zero), _mm512_add_ps(H, six), H);
        // A tiny negative hue plus 6 can round to exactly 6, which has to wrap to sextant 0.
        H = blend16(ge16(H, six), _mm512_sub_ps(H, six), H);
        const __m512i i = _mm512_cvttps_epi32(H);
        const __m512 f = _mm512_sub_ps(H, _mm512_cvtepi32_ps(i));
        const __m512 p = _mm512_mul_ps(V, _mm512_sub_ps(one, S));
        const __m512 qq = _mm512_mul_ps(V, _mm512_sub_ps(one, _mm512_mul_ps(S, f)));
        const __m512 t = _mm512_mul_ps(V, _mm512_sub_ps(one, _mm512_mul_ps(S, _mm512_sub_ps(one, f))));
        __m512 r, g, b;
        sextantSixteen(i, V, p, qq, t, r, g, b);
        const __mmask16 beyond = _mm512_cmpgt_epi32_mask(i, _mm512_set1_epi32(5));
        r = blend16(beyond, n0, r), g = blend16(beyond, n1, g), b = blend16(beyond, n2, b);
        // Grey is applied last so that it overrides the sextant and the fallback, as the one-pixel
        // form returns for grey before it reaches either.
        const __mmask16 grey = le16(S, zero);
        r = blend16(grey, V, r), g = blend16(grey, V, g), b = blend16(grey, V, b);
        storePixelsSixteen(dst + g16 * 64, inA, r, g, b);
    }
}

#else

// Other compilers and processors get this empty body so that the symbol still exists; it leaves
// dst unwritten.
void qvlg::colorcontrastsixteen::groups(float, double, const float*, float*, std::size_t) {}

#endif
