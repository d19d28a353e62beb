// Saturation, vibrance and colour contrast written once for every vector width: Highway compiles this file once per instruction
// set and vibranceRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
// Highway includes this path again for each instruction set, so it must name this very file and
// change with any move or rename.
#define HWY_TARGET_INCLUDE "layergroups/QVColorGroupS/QVColorLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "layergroups/QVAdjustmentLanes-inl.h"
#include "layergroups/QVColorGroupS/QVColorLanes.h"
#include "kernels/Lanes-inl.h"

// From here to HWY_AFTER_NAMESPACE the functions are compiled for the current instruction set,
// which is why the includes stand above it.
HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;
using qv::kern::HWY_NAMESPACE::MaxAsStd;
using qv::kern::HWY_NAMESPACE::MinAsStd;

// saturationPixel lane by lane.
void SaturationRow(float k, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    // The weights add up to 1, so a grey pixel's luma is its own value and K leaves it alone.
    const V K = hn::Set(d, k), wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    qv::kern::HWY_NAMESPACE::ForEachPixelVector(d, src, dst, n, [&](V, V& r, V& g, V& b) {
        const V Y = hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b));
        r = Clamp01(d, hn::Add(Y, hn::Mul(hn::Sub(r, Y), K)));
        g = Clamp01(d, hn::Add(Y, hn::Mul(hn::Sub(g, Y), K)));
        b = Clamp01(d, hn::Add(Y, hn::Mul(hn::Sub(b, Y), K)));
    });
}

// vibrancePixel lane by lane, its branches as selections. Clamped channels always give a finite
// HSL, so the one-pixel form's check for one never fires here; s2 == 0 is a grey, so hslToRGB
// sees s2 > 0 and a hue within [0, 1].
void VibranceRow(float a, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), two = hn::Set(d, 2.0f);
    const V low = hn::Set(d, 0.01875f), high = hn::Set(d, 0.3f), span = hn::Set(d, 0.3f - 0.01875f);
    // These depend on a alone and are settled once a row: a = 0.75 gives a boost of 5, and a =
    // 0.25 a damp of 0.5.
    const V twoA = hn::Set(d, 2.0f * a), damp = hn::Set(d, 1.0f - 2.0f * a), boost = hn::Set(d, 10.0f * (a - 0.5f) * 2.0f);
    qv::kern::HWY_NAMESPACE::ForEachPixelVector(d, src, dst, n, [&](V, V& r, V& g, V& b) {
        V h, sat, l;
        RgbToHsl(d, Clamp01(d, r), Clamp01(d, g), Clamp01(d, b), h, sat, l);
        // Hue runs round a circle from 0 to 1 with red at both ends, so 0.9 lies 0.1 from red.
        const V dist = hn::IfThenElse(hn::Gt(h, half), hn::Sub(one, h), h);
        const V ramp = hn::Div(hn::Sub(dist, low), span);
        // The weight is 0 close to red, 1 beyond 0.3 and a ramp between; a distance of 0.1 gives
        // about 0.29.
        const V w = hn::IfThenZeroElse(hn::Le(dist, low), hn::IfThenElse(hn::Gt(dist, high), one, ramp));
        const V away = hn::Abs(hn::Sub(sat, half));
        // The last factor of gw is 1 at half saturation and falls to 0 at both 0 and 1, so
        // middling colours are weighted most.
        const V gw = hn::Mul(hn::Mul(hn::Mul(half, hn::Add(l, one)), w), hn::Sub(one, hn::Mul(two, away)));
        // All lanes share a, so a plain condition picks the formula and no mask is needed.
        const V s1 = a < 0.5f ? hn::Add(sat, hn::Mul(damp, hn::Sub(hn::Mul(hn::Mul(twoA, hn::Sub(one, gw)), sat), sat)))
                              : hn::Add(sat, hn::Mul(hn::Mul(boost, gw), sat));
        V s2 = hn::Add(s1, hn::Mul(hn::Sub(sat, s1), sat));
        // The conversion runs on grey lanes too, and this mask then replaces their results with
        // the lightness.
        const auto grey = hn::Le(s2, hn::Zero(d));
        s2 = MinAsStd(s2, one);
        HslToRgb(d, h, s2, l, r, g, b);
        r = hn::IfThenElse(grey, l, r), g = hn::IfThenElse(grey, l, g), b = hn::IfThenElse(grey, l, b);
    });
}

// colorContrastPixel lane by lane, its branches as selections.
void ColorContrastRow(float k, double e, const float* src, float* dst, std::size_t n) {
    namespace qk = qv::kern::HWY_NAMESPACE;
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const V K = hn::Set(d, k), one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), zero = hn::Zero(d), six = hn::Set(d, 6.0f);
    // clamp01(e^-(x * x)).
    auto weight = [&](V x) { return Clamp01(d, qk::ExpPoly(d, hn::Neg(hn::Mul(x, x)))); };
    qk::ForEachPixelVector(d, src, dst, n, [&](V, V& r, V& g, V& b) {
        const V c0 = Clamp01(d, r), c1 = Clamp01(d, g), c2 = Clamp01(d, b);
        const V m = hn::Div(hn::Add(hn::Add(c0, c1), c2), hn::Set(d, 3.0f));
        const V wd = weight(qk::ScaleInDouble(d, m, e));
        const V wm = weight(qk::ScaleInDouble(d, hn::Sub(m, half), 2.0 * e));
        const V wb = weight(qk::ScaleInDouble(d, hn::Sub(m, one), e));
        const V sum = hn::Add(hn::Add(wm, wb), wd);
        auto contrast = [&](V c) {
            const V hi = hn::Mul(hn::Add(hn::Mul(hn::Sub(c, one), K), one), wb);
            const V mid = hn::Mul(hn::Add(hn::Mul(hn::Sub(c, half), K), half), wm);
            return hn::Div(hn::Add(hn::Add(hi, mid), hn::Mul(c, wd)), sum);
        };
        const V n0 = contrast(c0), n1 = contrast(c1), n2 = contrast(c2);
        const V nmax = MaxAsStd(n0, MaxAsStd(n1, n2)), nmin = MinAsStd(n0, MinAsStd(n1, n2));
        const V spread = hn::Sub(nmax, nmin);
        // The pulls can be negative, so the maximum is tested as well as the spread before the
        // quotient is kept.
        const V S = hn::IfThenElseZero(hn::And(hn::Gt(spread, zero), hn::Gt(nmax, zero)), hn::Div(spread, nmax));
        // Hue (in sextants) and value of the input pixel.
        const V value = MaxAsStd(c0, MaxAsStd(c1, c2)), mn = MinAsStd(c0, MinAsStd(c1, c2));
        const V delta = hn::Sub(value, mn);
        const V hR = hn::Div(hn::Sub(c1, c2), delta);
        const V hG = hn::Add(hn::Set(d, 2.0f), hn::Div(hn::Sub(c2, c0), delta));
        const V hB = hn::Add(hn::Set(d, 4.0f), hn::Div(hn::Sub(c0, c1), delta));
        V H = hn::IfThenElse(hn::Eq(c0, value), hR, hn::IfThenElse(hn::Eq(c1, value), hG, hB));
        // Lanes without a spread divided 0 by 0 for all three hues; they get hue 0 here, before
        // the comparisons and the conversion to an integer.
        H = hn::IfThenElseZero(hn::Gt(delta, zero), H);
        H = hn::IfThenElse(hn::Lt(H, zero), hn::Add(H, six), H);
        // Adding 6 to a tiny negative hue can round to 6 itself, which would otherwise become a
        // seventh sextant.
        H = hn::IfThenElse(hn::Ge(H, six), hn::Sub(H, six), H);
        const auto i = hn::ConvertTo(di, H);
        const V f = hn::Sub(H, hn::ConvertTo(d, i));
        const V p = hn::Mul(value, hn::Sub(one, S));
        const V q = hn::Mul(value, hn::Sub(one, hn::Mul(S, f)));
        const V t = hn::Mul(value, hn::Sub(one, hn::Mul(S, hn::Sub(one, f))));
        // hsvSextant by the sextant's bits: three selections a channel.
        auto bit = [&](int k) { return hn::RebindMask(d, hn::TestBit(i, hn::Set(di, k))); };
        const auto b0 = bit(1), b1 = bit(2), b2 = bit(4);
        // b0 marks the odd sextants, b1 sextants 2 and 3, b2 sextants 4 and 5. Sextant 3 has b0
        // and b1 set and gives r = p, g = q, b = value.
        r = hn::IfThenElse(b2, hn::IfThenElse(b0, value, t), hn::IfThenElse(b1, p, hn::IfThenElse(b0, q, value)));
        g = hn::IfThenElse(b2, p, hn::IfThenElse(b1, hn::IfThenElse(b0, q, value), hn::IfThenElse(b0, value, t)));
        b = hn::IfThenElse(b2, hn::IfThenElse(b0, q, value), hn::IfThenElse(b1, hn::IfThenElse(b0, value, t), p));
        // H is finite and within [0, 6) (the colours are clamped, and a grey's H is 0), so i is a
        // sextant; the lanes beyond are put right all the same, as the one-pixel form does.
        const auto beyond = hn::RebindMask(d, hn::Gt(i, hn::Set(di, 5)));
        r = hn::IfThenElse(beyond, n0, r), g = hn::IfThenElse(beyond, n1, g), b = hn::IfThenElse(beyond, n2, b);
        // Grey comes after the fallback because the one-pixel form tests for it first, so it must
        // win here.
        const auto grey = hn::Le(S, zero);
        r = hn::IfThenElse(grey, value, r), g = hn::IfThenElse(grey, value, g), b = hn::IfThenElse(grey, value, b);
    });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

// Each export makes a table with one entry per compiled instruction set, which
// HWY_DYNAMIC_DISPATCH reads below. They belong in the part compiled once, or the tables would be
// defined repeatedly.
HWY_EXPORT(ColorContrastRow);
HWY_EXPORT(SaturationRow);
HWY_EXPORT(VibranceRow);

void saturationRow(float k, const float* src, float* dst, std::size_t n) { HWY_DYNAMIC_DISPATCH(SaturationRow)(k, src, dst, n); }

// The luma is taken before anything is written, and each channel then depends only on itself and
// the luma, so d may be s.
void saturationPixel(float k, const float* s, float* d) {
    const float Y = luma(s[1], s[2], s[3]);
    d[0] = s[0];
    for (int c = 1; c < 4; ++c) d[c] = clamp01(Y + (s[c] - Y) * k);
}

void vibranceRow(float a, const float* src, float* dst, std::size_t n) { HWY_DYNAMIC_DISPATCH(VibranceRow)(a, src, dst, n); }

// Works on clamped copies, so d may be s. With a = 0.25, saturation and lightness 0.5 and a hue
// far from red, gw is 0.75, s1 is 0.28125 and s2 is 0.390625.
void vibrancePixel(float a, const float* s, float* d) {
    const float r = clamp01(s[1]), g = clamp01(s[2]), b = clamp01(s[3]);
    d[0] = s[0];
    const HSLT<float> c = rgbToHSL(r, g, b);
    if (!std::isfinite(c.h) || !std::isfinite(c.s) || !std::isfinite(c.l)) {
        d[1] = r, d[2] = g, d[3] = b;
        return;
    }
    const float dist = c.h > 0.5f ? 1.0f - c.h : c.h;
    const float w = dist <= 0.01875f ? 0.0f : (dist > 0.3f ? 1.0f : (dist - 0.01875f) / (0.3f - 0.01875f));
    const float gw = 0.5f * (c.l + 1.0f) * w * (1.0f - 2.0f * std::fabs(c.s - 0.5f));
    const float s1 = a < 0.5f ? c.s + (1.0f - 2.0f * a) * (2.0f * a * (1.0f - gw) * c.s - c.s)
                              : c.s + 10.0f * (a - 0.5f) * 2.0f * gw * c.s;
    // The saturation itself blends the new value back towards the old one, so a fully saturated
    // colour keeps its saturation whatever a is.
    float s2 = s1 + (c.s - s1) * c.s;
    // A grey has no saturation to scale, so it is written as its lightness, and hslToRGB receives
    // only a positive saturation.
    if (s2 <= 0.0f) {
        d[1] = d[2] = d[3] = c.l;
        return;
    }
    // Boosting can pass 1: a = 0.75 with saturation and lightness 0.5 and full hue weight gives
    // 1.4375.
    s2 = std::min(s2, 1.0f);
    hslToRGB(HSLT<float>{c.h, s2, c.l}, d + 1, d + 2, d + 3);
}

void colorContrastRow(float k, double e, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ColorContrastRow)(k, e, src, dst, n);
}

// Computes e^x by writing x as n ln 2 + r, with r small, and multiplying a polynomial for e^r by
// 2^n. For x = -2, n is -3 and r about 0.079, giving 1.083 / 8 = 0.135.
float exponentialPolynomial(float x) {
    // The limits keep n within -126 to 127, so the exponent built below is that of a normal float.
    // With the arguments in this order a NaN becomes -87, and the conversion to an integer stays
    // defined.
    x = std::min(88.0f, std::max(-87.0f, x));
    const auto n = static_cast<std::int32_t>(std::nearbyint(x * 1.44269504088896341f));
    const float nf = static_cast<float>(n);
    // ln 2 is subtracted in two parts. The first has so few bits that its product with n is exact,
    // and the second adds the small remainder, which keeps r accurate.
    float r = x - nf * 0.693359375f;
    r = r - nf * -2.12194440e-4f;
    float y = 1.9875691500e-4f;
    // Horner's scheme, highest power first; the next line adds the terms r and 1.
    for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f}) y = y * r + c;
    y = y * (r * r) + r + 1.0f;
    // A float's exponent is stored with 127 added, above 23 fraction bits, so this bit pattern is
    // exactly 2^n: n = -3 gives 0.125.
    return y * std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
}

// Contrast is applied to each channel, but only the saturation of that result is used; hue and
// value come from the clamped input. The channels are copied first, so d may be s.
void colorContrastPixel(float k, double e, const float* s, float* d) {
    // clamp01(e^-(x * x)) of x as a float.
    auto weight = [](double x) {
        const float f = static_cast<float>(x);
        return clamp01(exponentialPolynomial(-(f * f)));
    };
    const float c[3] = {clamp01(s[1]), clamp01(s[2]), clamp01(s[3])};
    d[0] = s[0];
    const float m = (c[0] + c[1] + c[2]) / 3.0f;
    // The products are formed in double and rounded to float once, inside weight. The differences
    // from the mean are still taken in float.
    const float wd = weight(m * e), wm = weight(2.0 * e * (m - 0.5f)), wb = weight(e * (m - 1.0f));
    float n[3];
    // With k = 1.7, (0.8, 0.4, 0.3) has mean 0.5 and weights of about 0.158, 1 and 0.158, so 0.8
    // rises to about 0.943 and 0.3 falls to about 0.135.
    for (int i = 0; i < 3; ++i)
        n[i] = (((c[i] - 1.0f) * k + 1.0f) * wb + ((c[i] - 0.5f) * k + 0.5f) * wm + c[i] * wd) / (wm + wb + wd);
    const float nmax = std::max(n[0], std::max(n[1], n[2])), nmin = std::min(n[0], std::min(n[1], n[2]));
    // In that example S is (0.943 - 0.135) / 0.943, about 0.857, against 0.625 for the input.
    const float S = (nmax - nmin > 0.0f && nmax > 0.0f) ? (nmax - nmin) / nmax : 0.0f;
    // Hue (in sextants) and value of the input pixel.
    const float V = std::max(c[0], std::max(c[1], c[2])), mn = std::min(c[0], std::min(c[1], c[2]));
    const float delta = V - mn;
    float H = 0.0f;
    if (delta > 0.0f) {
        if (c[0] == V) H = (c[1] - c[2]) / delta;
        else if (c[1] == V) H = 2.0f + (c[2] - c[0]) / delta;
        else H = 4.0f + (c[0] - c[1]) / delta;
    }
    // Without saturation the hue does not matter, so the pixel becomes a grey of the input's
    // value.
    if (S <= 0.0f) {
        d[1] = d[2] = d[3] = V;
        return;
    }
    if (H < 0.0f) H += 6.0f;
    if (H >= 6.0f) H -= 6.0f;
    // The hue is not negative here, so cutting off the fraction gives the sextant, 0 to 5.
    const long i = static_cast<long>(H);
    if (i > 5) {
        d[1] = n[0], d[2] = n[1], d[3] = n[2];
        return;
    }
    const float f = H - static_cast<float>(i);
    // In the example H is 0.2, so p is about 0.114 and t about 0.252; sextant 0 gives (0.8, 0.252,
    // 0.114), with the largest channel unchanged.
    const float p = V * (1.0f - S), q = V * (1.0f - S * f), t = V * (1.0f - S * (1.0f - f));
    hsvSextant(i, V, p, q, t, d + 1, d + 2, d + 3);
}

}  // namespace qvlg
#endif
