// The colour temperature's gains written once for every vector width: Highway compiles this file
// once per instruction set and temperatureRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/TemperatureRows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "kernels/TemperatureRows.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// temperaturePixel lane by lane.
void TemperatureRow(const float gains[3], bool keepAlpha, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const V gR = hn::Set(d, gains[0]), gG = hn::Set(d, gains[1]), gB = hn::Set(d, gains[2]), one = hn::Set(d, 1.0f);
    ForEachPixelVector(d, src, dst, n, [&](V& a, V& r, V& g, V& b) {
        if (!keepAlpha) a = one;
        r = Clamp01(d, hn::Mul(r, gR));
        g = Clamp01(d, hn::Mul(g, gG));
        b = Clamp01(d, hn::Mul(b, gB));
    });
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kernels/PixelMath.h"

namespace qv::kern {

HWY_EXPORT(TemperatureRow);

void temperatureRow(const float gains[3], bool keepAlpha, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(TemperatureRow)(gains, keepAlpha, src, dst, n);
}

void temperaturePixel(const float gains[3], bool keepAlpha, const float* s, float* d) {
    d[0] = keepAlpha ? s[0] : 1.0f;
    for (int c = 1; c < 4; ++c) d[c] = clamp01(s[c] * gains[c - 1]);
}

}  // namespace qv::kern
#endif
