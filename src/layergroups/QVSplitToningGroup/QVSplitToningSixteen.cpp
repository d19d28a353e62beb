// Colour toning sixteen pixels a vector. This file is built for processors with 512-bit vectors
// throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "layergroups/QVSplitToningGroup/QVSplitToningSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "layergroups/QVAdjustmentSixteen.h"

namespace {

using namespace qv::kern;

// HueToValueAt's reading of form `form` at hue x between p and q.
[[gnu::always_inline]] inline __m512 hueValue(int form, float x, __m512 p, __m512 q) {
    switch (form) {
        case 0: return _mm512_add_ps(p, _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(q, p), set16(6.0f)), set16(x)));
        case 1: return q;
        case 2:
            return _mm512_add_ps(p, _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(q, p), set16(2.0f / 3.0f - x)), set16(6.0f)));
        default: return p;
    }
}

// toneEight on sixteen lanes.
[[gnu::always_inline]] inline void tone(float F, const int* form, const float* hue, __m512 l, __m512 T[3]) {
    if (F == 0.0f) {
        T[0] = T[1] = T[2] = l;
        return;
    }
    __m512 lo, hi;
    qvlg::hslBoundsSixteen(set16(F), l, lo, hi);
    for (int c = 0; c < 3; ++c) T[c] = hueValue(form[c], hue[c], lo, hi);
}

}  // namespace

void qvlg::toningsixteen::groups(const Settings& t, const float* src, float* dst, std::size_t m) {
    const __m512 half = set16(0.5f);
    const __m512 keepH = set16(1.0f - t.sH), keepS = set16(1.0f - t.sS);
    for (std::size_t k = 0; k < m; ++k) {
        __m512 alpha, in[3];
        loadPixelsSixteen(src + k * 64, alpha, in[0], in[1], in[2]);
        for (__m512& v : in) v = clamp01Sixteen512(v);
        const HSLSixteen hsl = rgbToHSLSixteen(in[0], in[1], in[2]);
        const __m512 l = hsl.l, sat = hsl.s;
        const __m512 Y0 = lumaSixteen(in[0], in[1], in[2]);
        const __m512 w = clamp01Sixteen512(
            _mm512_add_ps(_mm512_add_ps(set16(2.0f * t.bal - 1.0f), mulSixteen(1.5f, _mm512_sub_ps(Y0, half))), half));
        __m512 TH[3], TS[3], mix[3];
        tone(1.5f * t.sH, t.highForm, t.highHue, l, TH);
        tone(t.sS, t.shadowForm, t.shadowHue, l, TS);
        for (int c = 0; c < 3; ++c) {
            const __m512 uh = _mm512_add_ps(TH[c], _mm512_mul_ps(sat, _mm512_sub_ps(in[c], TH[c])));
            const __m512 hi = _mm512_add_ps(uh, _mm512_mul_ps(_mm512_sub_ps(in[c], uh), keepH));
            const __m512 us = _mm512_add_ps(TS[c], _mm512_mul_ps(sat, _mm512_sub_ps(in[c], TS[c])));
            const __m512 sh = _mm512_add_ps(us, _mm512_mul_ps(_mm512_sub_ps(in[c], us), keepS));
            mix[c] = _mm512_add_ps(sh, _mm512_mul_ps(_mm512_sub_ps(hi, sh), w));
        }
        const __m512 Cb =
            _mm512_add_ps(_mm512_sub_ps(mulSixteen(-0.1687f, mix[0]), mulSixteen(0.3313f, mix[1])), _mm512_mul_ps(half, mix[2]));
        const __m512 Cr =
            _mm512_sub_ps(_mm512_sub_ps(_mm512_mul_ps(half, mix[0]), mulSixteen(0.4187f, mix[1])), mulSixteen(0.0813f, mix[2]));
        __m512 X[3] = {_mm512_add_ps(Y0, mulSixteen(1.402f, Cr)),
                       _mm512_sub_ps(_mm512_sub_ps(Y0, mulSixteen(0.34414f, Cb)), mulSixteen(0.71414f, Cr)),
                       _mm512_add_ps(Y0, mulSixteen(1.772f, Cb))};
        if (t.p < 1.0f)
            for (int c = 0; c < 3; ++c) {
                const __m512 toward =
                    _mm512_add_ps(X[c], _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(set16(t.K[c]), X[c]), Y0), Y0));
                X[c] = _mm512_add_ps(X[c],
                                     _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(toward, X[c]), set16(1.0f - t.p)), set16(t.sH)));
            }
        const __m512 A = set16(t.a);
        for (int c = 0; c < 3; ++c) X[c] = clamp01Sixteen512(_mm512_add_ps(in[c], _mm512_mul_ps(_mm512_sub_ps(X[c], in[c]), A)));
        storePixelsSixteen(dst + k * 64, alpha, X[0], X[1], X[2]);
    }
}

#else

void qvlg::toningsixteen::groups(const Settings&, const float*, float*, std::size_t) {}

#endif
