// Vibrance written once for every vector width: Highway compiles this file once per instruction
// set and vibranceRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVColorGroupS/QVVibranceLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "layergroups/QVAdjustmentLanes-inl.h"
#include "layergroups/QVColorGroupS/QVVibranceLanes.h"
#include "kernels/Lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;
using qv::kern::HWY_NAMESPACE::MinAsStd;

// vibrancePixel lane by lane, its branches as selections. Clamped channels always give a finite
// HSL, so the one-pixel form's check for one never fires here; s2 == 0 is a grey, so hslToRGB
// sees s2 > 0 and a hue within [0, 1].
void VibranceRow(float a, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), two = hn::Set(d, 2.0f);
    const V low = hn::Set(d, 0.01875f), high = hn::Set(d, 0.3f), span = hn::Set(d, 0.3f - 0.01875f);
    const V twoA = hn::Set(d, 2.0f * a), damp = hn::Set(d, 1.0f - 2.0f * a), boost = hn::Set(d, 10.0f * (a - 0.5f) * 2.0f);
    qv::kern::HWY_NAMESPACE::ForEachPixelVector(d, src, dst, n, [&](V, V& r, V& g, V& b) {
        V h, sat, l;
        RgbToHsl(d, Clamp01(d, r), Clamp01(d, g), Clamp01(d, b), h, sat, l);
        const V dist = hn::IfThenElse(hn::Gt(h, half), hn::Sub(one, h), h);
        const V ramp = hn::Div(hn::Sub(dist, low), span);
        const V w = hn::IfThenZeroElse(hn::Le(dist, low), hn::IfThenElse(hn::Gt(dist, high), one, ramp));
        const V away = hn::Abs(hn::Sub(sat, half));
        const V gw = hn::Mul(hn::Mul(hn::Mul(half, hn::Add(l, one)), w), hn::Sub(one, hn::Mul(two, away)));
        const V s1 = a < 0.5f ? hn::Add(sat, hn::Mul(damp, hn::Sub(hn::Mul(hn::Mul(twoA, hn::Sub(one, gw)), sat), sat)))
                              : hn::Add(sat, hn::Mul(hn::Mul(boost, gw), sat));
        V s2 = hn::Add(s1, hn::Mul(hn::Sub(sat, s1), sat));
        const auto grey = hn::Le(s2, hn::Zero(d));
        s2 = MinAsStd(s2, one);
        HslToRgb(d, h, s2, l, r, g, b);
        r = hn::IfThenElse(grey, l, r), g = hn::IfThenElse(grey, l, g), b = hn::IfThenElse(grey, l, b);
    });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <cmath>

#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

HWY_EXPORT(VibranceRow);

void vibranceRow(float a, const float* src, float* dst, std::size_t n) { HWY_DYNAMIC_DISPATCH(VibranceRow)(a, src, dst, n); }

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
    float s2 = s1 + (c.s - s1) * c.s;
    if (s2 <= 0.0f) {
        d[1] = d[2] = d[3] = c.l;
        return;
    }
    s2 = std::min(s2, 1.0f);
    hslToRGB(HSLT<float>{c.h, s2, c.l}, d + 1, d + 2, d + 3);
}

}  // namespace qvlg
#endif
