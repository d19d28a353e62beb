// Whites and blacks sixteen pixels a vector. This file is built for processors with 512-bit
// vectors throughout and is entered only where the processor has them (hasSixteenLanes() in
// kernels/qvsimd.h); it holds nothing else, so no code built here stands in for code of other
// files.
#include "kernels/VL_ClippingSixteen.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")
// GCC 12's 512-bit intrinsics start some results from an undefined vector that it then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "kernels/PixelMath.h"
#include "kernels/PixelMathSixteen.h"
#include "kernels/PowLanes.h"

namespace {

using namespace qv::kern;

// x^e of N vectors: a whole exponent multiplied out in double and rounded once, the others through
// fractionalPowerLanes, as the eight-lane form does.
template <int N>
[[gnu::always_inline]] inline void powers(float e, int whole, const __m512* x, __m512* out) {
    if (whole == 0) {
        // e^(e ln x) as the eight-lane form's fractionalPowerLanes, its lanes kept where x is a
        // normal float and e ln x >= -80 through masks: GCC 12 takes the two comparisons of
        // 512-bit generic vectors joined by & a lane at a time.
        FloatLanes16 v[N], z[N], g[N];
        __builtin_memcpy(v, x, sizeof v);
        logPositiveLanes<N>(v, z);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) z[k] = e * z[k];
        expLanes<N>(z, g);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            __m512 zk, gk;
            __builtin_memcpy(&zk, &z[k], sizeof zk);
            __builtin_memcpy(&gk, &g[k], sizeof gk);
            const __mmask16 kept = _mm512_cmp_ps_mask(x[k], set16(kTiny), _CMP_GE_OQ) &
                                   _mm512_cmp_ps_mask(zk, set16(-80.0f), _CMP_GE_OQ);
            out[k] = _mm512_maskz_mov_ps(kept, gk);
        }
        return;
    }
    __m512d dLo[N], dHi[N], lo[N], hi[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        dLo[k] = lowDoubles(x[k]), dHi[k] = highDoubles(x[k]);
        lo[k] = dLo[k], hi[k] = dHi[k];
    }
    for (int i = 1; i < whole; ++i)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) lo[k] = _mm512_mul_pd(lo[k], dLo[k]), hi[k] = _mm512_mul_pd(hi[k], dHi[k]);
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) out[k] = floatsOf(lo[k], hi[k]);
}

// The eight-lane block on N vectors of sixteen lanes, each step across the vectors before the
// next.
template <int N>
[[gnu::always_inline]] inline void block(const clipping::CurveSettings& c, const float* s, float* d) {
    const __m512 one = set16(1.0f);
    __m512 A[N], R[N], Gs[N], B[N], s0[N], Y[N], nY[N], pN_[N], pY_[N], Y1[N], nY1[N], pQY[N], pQN[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        loadPixelsSixteen(s + 64 * j, A[j], R[j], Gs[j], B[j]);
        s0[j] = saturationSixteen(max3Sixteen(R[j], Gs[j], B[j]), min3Sixteen(R[j], Gs[j], B[j]));
        Y[j] = clamp01Sixteen512(lumaSixteen(R[j], Gs[j], B[j]));
        nY[j] = _mm512_sub_ps(one, Y[j]);
    }
    powers<N>(c.exponent[1], c.whole[1], nY, pN_);
    powers<N>(c.exponent[0], c.whole[0], Y, pY_);
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        Y1[j] = clamp01Sixteen512(_mm512_add_ps(
            _mm512_add_ps(mulSixteen(c.G, Y[j]), mulSixteen(c.qW, _mm512_sub_ps(one, pN_[j]))), mulSixteen(c.rW, pY_[j])));
        nY1[j] = _mm512_sub_ps(one, Y1[j]);
    }
    powers<N>(c.exponent[2], c.whole[2], Y1, pQY);
    powers<N>(c.exponent[3], c.whole[3], nY1, pQN);
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        const __m512 Y2 = clamp01Sixteen512(_mm512_sub_ps(
            one, _mm512_add_ps(_mm512_add_ps(mulSixteen(c.M, nY1[j]), mulSixteen(c.qB, _mm512_sub_ps(one, pQY[j]))),
                               mulSixteen(c.rB, pQN[j]))));
        const __m512 cb =
            _mm512_add_ps(_mm512_sub_ps(mulSixteen(-0.1687f, R[j]), mulSixteen(0.3313f, Gs[j])), mulSixteen(0.5f, B[j]));
        const __m512 cr =
            _mm512_sub_ps(_mm512_sub_ps(mulSixteen(0.5f, R[j]), mulSixteen(0.4187f, Gs[j])), mulSixteen(0.0813f, B[j]));
        const __m512 r = clamp01Sixteen512(_mm512_add_ps(Y2, mulSixteen(1.402f, cr)));
        const __m512 g = clamp01Sixteen512(_mm512_sub_ps(_mm512_sub_ps(Y2, mulSixteen(0.34414f, cb)), mulSixteen(0.71414f, cr)));
        const __m512 b = clamp01Sixteen512(_mm512_add_ps(Y2, mulSixteen(1.772f, cb)));
        const __m512 mx = max3Sixteen(r, g, b), mn = min3Sixteen(r, g, b);
        const __m512 s1 =
            _mm512_mul_ps(_mm512_add_ps(mulSixteen(1.0f - c.k, s0[j]), mulSixteen(1.0f + c.k, saturationSixteen(mx, mn))),
                          set16(0.5f));
        // r, g and b lie in [0, 1], so the hue lies in [0, 6], where hsvToRgbSixteen holds.
        __m512 oR, oG, oB;
        hsvToRgbSixteen(hueSixteen(r, g, b, mx, mn), s1, mx, oR, oG, oB);
        storePixelsSixteen(d + 64 * j, A[j], clamp01Sixteen512(oR), clamp01Sixteen512(oG), clamp01Sixteen512(oB));
    }
}

}  // namespace

std::size_t qv::kern::clipping::sixteens(const CurveSettings& curves, const float* src, float* dst, std::size_t first,
                                         std::size_t count) {
    std::size_t n = 0;
    for (; n + 64 <= count; n += 64) block<4>(curves, src + (first + n) * 4, dst + (first + n) * 4);
    for (; n + 32 <= count; n += 32) block<2>(curves, src + (first + n) * 4, dst + (first + n) * 4);
    for (; n + 16 <= count; n += 16) block<1>(curves, src + (first + n) * 4, dst + (first + n) * 4);
    return n;
}

#else

std::size_t qv::kern::clipping::sixteens(const CurveSettings&, const float*, float*, std::size_t, std::size_t) {
    return 0;
}

#endif
