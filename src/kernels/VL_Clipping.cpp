// Black and white clipping, and gamma.

#include <cmath>

#include "kernels/ClippingLanes.h"
#include "kernels/PixelMath.h"
#include "kernels/PowPlain.h"
#include "kernels/VL_Effects.h"

using namespace qv::kern;

namespace qv::kern::clipping {

namespace {

// x^e of x in 0..1 for the curves' exponents. A whole exponent is multiplied out in double and
// rounded once, which is at least as close as powf and several times cheaper; the others take
// e^(e ln x) with the polynomial logarithm and exponential: within a few float steps of powf, at a
// fraction of its cost. 0 where x is 0 or below the normal floats, and where e ln x < -80 (powf
// gives less than 2e-35 there).
float curvePower(float e, int whole, float x) {
    if (whole == 0) {
        const float z = e * logPositive(x);
        return x >= kTiny && z >= -80.0f ? expBounded(z) : 0.0f;
    }
    const double d = x;
    double r = d;
    for (int i = 1; i < whole; ++i) r *= d;
    return static_cast<float>(r);
}

// The whole value of an exponent from 1 to 16, else 0.
int wholeOf(float e) { return e >= 1.0f && e <= 16.0f && e == std::floor(e) ? static_cast<int>(e) : 0; }

}  // namespace

CurveSettings curveSettings(float blacks, float whites, float averageLuminance) {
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
    return {k, G, qW, rW, M, qB, rB, {pY, pN, qY, qN}, {wholeOf(pY), wholeOf(pN), wholeOf(qY), wholeOf(qN)}};
}

void clippingPixel(const CurveSettings& c, const float* s, float* d) {
    const auto pow = [&](int i, float x) { return curvePower(c.exponent[i], c.whole[i], x); };
    const float R = s[1], Gs = s[2], B = s[3];
    const float s0 = saturationOf(R, Gs, B);
    const float Y = clamp01(luma(R, Gs, B));
    const float Y1 = clamp01(c.G * Y + c.qW * (1.0f - pow(1, 1.0f - Y)) + c.rW * pow(0, Y));
    const float Y2 = clamp01(1.0f - (c.M * (1.0f - Y1) + c.qB * (1.0f - pow(2, Y1)) + c.rB * pow(3, 1.0f - Y1)));
    float r, gg, bb;
    fromYCbCr(Y2, chromaB(R, Gs, B), chromaR(R, Gs, B), r, gg, bb);
    r = clamp01(r);
    gg = clamp01(gg);
    bb = clamp01(bb);
    float hue, v;
    hueValue(r, gg, bb, hue, v);
    const float sat = saturationOf(r, gg, bb);
    const float s1 = ((1.0f - c.k) * s0 + (1.0f + c.k) * sat) * 0.5f;
    hsvToRgb(hue, s1, v, r, gg, bb);
    d[0] = s[0];
    d[1] = clamp01(r);
    d[2] = clamp01(gg);
    d[3] = clamp01(bb);
}

}  // namespace qv::kern::clipping

void VLFX_BlackWhiteClipping(float* dst, const float* src, int width, int height, float blacks,
                             float whites, float averageLuminance) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const clipping::CurveSettings curves = clipping::curveSettings(blacks, whites, averageLuminance);
    const std::size_t W = static_cast<std::size_t>(width);
    forRows(height, [&](int y) {
        const std::size_t at = static_cast<std::size_t>(y) * W * 4;
        clipping::clippingRow(curves, src + at, dst + at, W);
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
