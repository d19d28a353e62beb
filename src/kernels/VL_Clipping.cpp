// Black and white clipping, and gamma.

#include <cmath>

#include "kernels/PixelMath.h"
#include "kernels/PixelMathEight.h"
#include "kernels/PixelMathFour.h"
#include "kernels/PowLanes.h"
#include "kernels/VL_ClippingSixteen.h"
#include "kernels/VL_Effects.h"
#include "kernels/qvsimd.h"

using namespace qv::kern;

namespace {

// x^e of lanes x in 0..1 for a fractional exponent e, as e^(e ln x) with the polynomial logarithm
// and exponential: within a few float steps of powf, at a fraction of its cost. 0 where x is 0 or
// below the normal floats, and where e ln x < -80 (powf gives less than 2e-35 there).
// (Lanes go by pointer: by value they would change the calling convention between the AVX2 and
// the plain build.)
// N vectors at once, step by step, so that the steps of one fill the waits of another.
template <int N = 1>
QV_LANES_INLINE void fractionalPowerLanes(const FloatLanes* x, float e, FloatLanes* out) {
    FloatLanes z[N], g[N];
    logPositiveLanes<N>(x, z);
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) z[k] = e * z[k];
    expLanes<N>(z, g);
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) out[k] = QV_SELECT_LANES((x[k] >= kTiny) & (z[k] >= -80.0f), g[k], FloatLanes{});
}

// x^e for the curves' exponents, x in 0..1. A whole exponent is multiplied out in double and
// rounded once, which is at least as close as powf and several times cheaper; the others take
// fractionalPowerLanes. The choice is made once per call, so the per-pixel branch always goes the
// same way, and a value comes out the same whichever lane it takes.
struct CurvePower {
    float e;
    int whole;  // e when it is a whole number from 1 to 16, else 0

    explicit CurvePower(float exponent)
        : e(exponent),
          whole(exponent >= 1.0f && exponent <= 16.0f && exponent == std::floor(exponent) ? static_cast<int>(exponent)
                                                                                         : 0) {}

    float operator()(float x) const {
        if (whole == 0) {
            const FloatLanes v = FloatLanes{} + x;
            FloatLanes r;
            fractionalPowerLanes(&v, e, &r);
            return r[0];
        }
        const double d = x;
        double r = d;
        for (int i = 1; i < whole; ++i) r *= d;
        return static_cast<float>(r);
    }

    // The same, lane by lane: the same double products.
    __m128 operator()(__m128 x) const {
        if (whole == 0) {
            FloatLanes v = FloatLanes{};
            __builtin_memcpy(&v, &x, sizeof x);
            fractionalPowerLanes(&v, e, &v);
            __m128 r;
            __builtin_memcpy(&r, &v, sizeof r);
            return r;
        }
        const __m128d dLo = _mm_cvtps_pd(x), dHi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        __m128d lo = dLo, hi = dHi;
        for (int i = 1; i < whole; ++i) lo = _mm_mul_pd(lo, dLo), hi = _mm_mul_pd(hi, dHi);
        return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    }

#ifdef QV_EIGHT_LANES
    // The same on N vectors of eight lanes, step by step across the vectors.
    template <int N>
    QV_AVX2 __attribute__((always_inline)) inline void eights(const __m256* x, __m256* out) const {
        if (whole == 0) {
            FloatLanes v[N];
            __builtin_memcpy(v, x, sizeof v);
            fractionalPowerLanes<N>(v, e, v);
            __builtin_memcpy(out, v, sizeof v);
            return;
        }
        __m256d dLo[N], dHi[N], lo[N], hi[N];
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            dLo[k] = _mm256_cvtps_pd(_mm256_castps256_ps128(x[k]));
            dHi[k] = _mm256_cvtps_pd(_mm256_extractf128_ps(x[k], 1));
            lo[k] = dLo[k], hi[k] = dHi[k];
        }
        for (int i = 1; i < whole; ++i)
#pragma GCC unroll 8
            for (int k = 0; k < N; ++k) lo[k] = _mm256_mul_pd(lo[k], dLo[k]), hi[k] = _mm256_mul_pd(hi[k], dHi[k]);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) out[k] = _mm256_set_m128(_mm256_cvtpd_ps(hi[k]), _mm256_cvtpd_ps(lo[k]));
    }
#endif
};

// What a call settles before the pixels: the two curves and the saturation mix.
struct ClippingCurves {
    float k, G, qW, rW, M, qB, rB;
    CurvePower powY, powN, powQY, powQN;

    // One pixel's A, R, G, B from `s` to `d`.
    void one(const float* s, float* d) const {
        const float R = s[1], Gs = s[2], B = s[3];
        const float s0 = saturationOf(R, Gs, B);
        const float Y = clamp01(luma(R, Gs, B));
        const float Y1 = clamp01(G * Y + qW * (1.0f - powN(1.0f - Y)) + rW * powY(Y));
        const float Y2 = clamp01(1.0f - (M * (1.0f - Y1) + qB * (1.0f - powQY(Y1)) + rB * powQN(1.0f - Y1)));
        float r, gg, bb;
        fromYCbCr(Y2, chromaB(R, Gs, B), chromaR(R, Gs, B), r, gg, bb);
        r = clamp01(r);
        gg = clamp01(gg);
        bb = clamp01(bb);
        float hue, v;
        hueValue(r, gg, bb, hue, v);
        const float sat = saturationOf(r, gg, bb);
        const float s1 = ((1.0f - k) * s0 + (1.0f + k) * sat) * 0.5f;
        hsvToRgb(hue, s1, v, r, gg, bb);
        d[0] = s[0];
        d[1] = clamp01(r);
        d[2] = clamp01(gg);
        d[3] = clamp01(bb);
    }

    // Four pixels at a time: the operations of one() in the same order lane by lane, its
    // branches as selections.
    void four(const float* s, float* d) const {
        __m128 A, R, Gs, B;
        loadPixelsFour(s, A, R, Gs, B);
        const __m128 one = _mm_set1_ps(1.0f);
        const auto mul = [](float c, __m128 x) { return _mm_mul_ps(_mm_set1_ps(c), x); };
        const __m128 s0 = saturationFour(max3Four(R, Gs, B), min3Four(R, Gs, B));
        const __m128 Y = clamp01Four(lumaFour(R, Gs, B));
        const __m128 nY = _mm_sub_ps(one, Y);
        const __m128 Y1 = clamp01Four(_mm_add_ps(_mm_add_ps(mul(G, Y), mul(qW, _mm_sub_ps(one, powN(nY)))), mul(rW, powY(Y))));
        const __m128 nY1 = _mm_sub_ps(one, Y1);
        const __m128 Y2 = clamp01Four(_mm_sub_ps(
            one, _mm_add_ps(_mm_add_ps(mul(M, nY1), mul(qB, _mm_sub_ps(one, powQY(Y1)))), mul(rB, powQN(nY1)))));
        const __m128 cb = _mm_add_ps(_mm_sub_ps(mul(-0.1687f, R), mul(0.3313f, Gs)), mul(0.5f, B));
        const __m128 cr = _mm_sub_ps(_mm_sub_ps(mul(0.5f, R), mul(0.4187f, Gs)), mul(0.0813f, B));
        const __m128 r = clamp01Four(_mm_add_ps(Y2, mul(1.402f, cr)));
        const __m128 g = clamp01Four(_mm_sub_ps(_mm_sub_ps(Y2, mul(0.34414f, cb)), mul(0.71414f, cr)));
        const __m128 b = clamp01Four(_mm_add_ps(Y2, mul(1.772f, cb)));
        const __m128 mx = max3Four(r, g, b), mn = min3Four(r, g, b);
        const __m128 s1 = _mm_mul_ps(_mm_add_ps(mul(1.0f - k, s0), mul(1.0f + k, saturationFour(mx, mn))), _mm_set1_ps(0.5f));
        __m128 oR, oG, oB;
        hsvToRgbFour(hueFour(r, g, b, mx, mn), s1, mx, oR, oG, oB);
        oR = clamp01Four(oR), oG = clamp01Four(oG), oB = clamp01Four(oB);
        storePixelsFour(d, A, oR, oG, oB);
    }

#ifdef QV_EIGHT_LANES
    QV_AVX2 static __m256 mul(float c, __m256 x) { return _mm256_mul_ps(_mm256_set1_ps(c), x); }

    // four() on N vectors of eight lanes, each step across the vectors before the next, so that
    // the long chains of the curves' powers overlap.
    template <int N>
    QV_AVX2 __attribute__((always_inline)) inline void block(const float* s, float* d) const {
        const __m256 one = _mm256_set1_ps(1.0f);
        __m256 A[N], R[N], Gs[N], B[N], s0[N], Y[N], nY[N], pN_[N], pY_[N], Y1[N], nY1[N], pQY[N], pQN[N];
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
            loadPixelsEight(s + 32 * j, A[j], R[j], Gs[j], B[j]);
            s0[j] = saturationEight(max3Eight(R[j], Gs[j], B[j]), min3Eight(R[j], Gs[j], B[j]));
            Y[j] = clamp01Eight(lumaEight(R[j], Gs[j], B[j]));
            nY[j] = _mm256_sub_ps(one, Y[j]);
        }
        powN.eights<N>(nY, pN_);
        powY.eights<N>(Y, pY_);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
            Y1[j] = clamp01Eight(
                _mm256_add_ps(_mm256_add_ps(mul(G, Y[j]), mul(qW, _mm256_sub_ps(one, pN_[j]))), mul(rW, pY_[j])));
            nY1[j] = _mm256_sub_ps(one, Y1[j]);
        }
        powQY.eights<N>(Y1, pQY);
        powQN.eights<N>(nY1, pQN);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
            const __m256 Y2 = clamp01Eight(_mm256_sub_ps(
                one, _mm256_add_ps(_mm256_add_ps(mul(M, nY1[j]), mul(qB, _mm256_sub_ps(one, pQY[j]))), mul(rB, pQN[j]))));
            const __m256 cb = _mm256_add_ps(_mm256_sub_ps(mul(-0.1687f, R[j]), mul(0.3313f, Gs[j])), mul(0.5f, B[j]));
            const __m256 cr = _mm256_sub_ps(_mm256_sub_ps(mul(0.5f, R[j]), mul(0.4187f, Gs[j])), mul(0.0813f, B[j]));
            const __m256 r = clamp01Eight(_mm256_add_ps(Y2, mul(1.402f, cr)));
            const __m256 g = clamp01Eight(_mm256_sub_ps(_mm256_sub_ps(Y2, mul(0.34414f, cb)), mul(0.71414f, cr)));
            const __m256 b = clamp01Eight(_mm256_add_ps(Y2, mul(1.772f, cb)));
            const __m256 mx = max3Eight(r, g, b), mn = min3Eight(r, g, b);
            const __m256 s1 = _mm256_mul_ps(_mm256_add_ps(mul(1.0f - k, s0[j]), mul(1.0f + k, saturationEight(mx, mn))),
                                            _mm256_set1_ps(0.5f));
            __m256 oR, oG, oB;
            hsvToRgbEight(hueEight(r, g, b, mx, mn), s1, mx, oR, oG, oB);
            oR = clamp01Eight(oR), oG = clamp01Eight(oG), oB = clamp01Eight(oB);
            storePixelsEight(d + 32 * j, A[j], oR, oG, oB);
        }
    }

    // A row's pixels from `first` on, eight at a time; returns how many it took.
    QV_AVX2 std::size_t eights(const float* src, float* dst, std::size_t first, std::size_t count) const {
        std::size_t n = 0;
        for (; n + 32 <= count; n += 32) block<4>(src + (first + n) * 4, dst + (first + n) * 4);
        for (; n + 16 <= count; n += 16) block<2>(src + (first + n) * 4, dst + (first + n) * 4);
        for (; n + 8 <= count; n += 8) block<1>(src + (first + n) * 4, dst + (first + n) * 4);
        return n;
    }
#endif
};

}  // namespace

void VLFX_BlackWhiteClipping(float* dst, const float* src, int width, int height, float blacks,
                             float whites, float averageLuminance) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const float k = std::tanh((averageLuminance - 0.44f) * 50.0f);

    // Whites curve: exponents on Y and on 1 - Y, and the gain.
    const float w = whites;
    const float pY = w > 0.0f ? 5.0f : 12.0f;
    const float pN = w > 0.0f ? 3.0f : 1.4f;
    float g;
    {
        const float h = (w + 1.0f) * 0.5f;
        if (h <= 0.5f) {
            g = 1.40002f * h - 0.7f;
        } else {
            const float mu = w > 0.0f ? 2.0f * ((1.0f + k) * -0.5f + 1.5f - 0.00001f) : 3.99998f;
            g = (h - 0.5f) * mu + 0.00001f;
        }
    }
    const float G = 1.0f + g;
    const float qW = (1.0f - G) / pN;
    const float rW = 1.0f - qW - G;

    // Blacks curve on the inverted value.
    const float b = blacks;
    const float qN = b > 0.0f ? 6.0f : 4.0f;
    const float qY = b > 0.0f ? 1.6f : 1.7f;
    float m;
    {
        const float h = (b + 1.0f) * 0.5f;
        m = h <= 0.5f ? 4.00002f * h - 2.0f : (h - 0.5f) * 1.39998f + 0.00001f;
    }
    const float M = 1.0f - m;
    const float qB = (1.0f - M) / qY;
    const float rB = 1.0f - qB - M;
    const ClippingCurves curves{k, G, qW, rW, M, qB, rB, CurvePower(pY), CurvePower(pN), CurvePower(qY), CurvePower(qN)};

    // Each row sixteen or eight pixels at a time where the processor can, then four at a time,
    // its last pixels one at a time; a pixel comes out the same either way.
#ifdef QV_EIGHT_LANES
    const clipping::CurveSettings settings{k,  G,  qW, rW, M, qB, rB, {pY, pN, qY, qN},
                                           {curves.powY.whole, curves.powN.whole, curves.powQY.whole, curves.powQN.whole}};
    const bool eightLanes = hasEightLanes(), sixteenLanes = hasSixteenLanes();
#endif
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width), W = std::size_t(width);
        std::size_t x = 0;
#ifdef QV_EIGHT_LANES
        if (sixteenLanes) x = clipping::sixteens(settings, src, dst, row, W);
        if (eightLanes) x += curves.eights(src, dst, row + x, W - x);
#endif
        for (; x + 4 <= W; x += 4) curves.four(src + (row + x) * 4, dst + (row + x) * 4);
        for (; x < W; ++x) curves.one(src + (row + x) * 4, dst + (row + x) * 4);
    });
}

void VLFX_Gamma(float* dst, const float* src, int width, int height, float gamma) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const float e = 1.0f / gamma;
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const float* s = src + row + x * 4;
            float* d = dst + row + x * 4;
            d[0] = s[0];
            d[1] = std::pow(s[1], e);
            d[2] = std::pow(s[2], e);
            d[3] = std::pow(s[3], e);
        }
    });
}
