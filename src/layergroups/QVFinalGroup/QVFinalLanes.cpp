// The layer's mix written once for every vector width: Highway compiles this file once per
// instruction set and finalMixRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVFinalGroup/QVFinalLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <cstring>

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVFinalGroup/QVFinalLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace qk = qv::kern::HWY_NAMESPACE;

// finalMixPixel lane by lane, the lanes the channels of the pixels as they lie (no channel is
// treated apart), over the 4 n floats of the row; the floats short of a vector through the same
// operations in a padded copy.
void FinalMixRow(const float* base, float* out, const float* factors, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d), floats = 4 * n;
    const auto mix = [&](const float* b, float* o, const float* f) {
        const V below = hn::LoadU(d, b);
        hn::StoreU(qk::Clamp01(d, hn::Add(below, hn::Mul(hn::Sub(hn::LoadU(d, o), below), hn::LoadU(d, f)))), d, o);
    };
    std::size_t i = 0;
    for (; i + N <= floats; i += N) mix(base + i, out + i, factors + i);
    if (i == floats) return;
    constexpr std::size_t kMax = HWY_MAX_BYTES / sizeof(float);
    HWY_ALIGN float b[kMax] = {}, o[kMax] = {}, f[kMax] = {};
    const std::size_t rest = floats - i;
    std::memcpy(b, base + i, rest * sizeof(float));
    std::memcpy(o, out + i, rest * sizeof(float));
    std::memcpy(f, factors + i, rest * sizeof(float));
    mix(b, o, f);
    std::memcpy(out + i, o, rest * sizeof(float));
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kernels/PixelMath.h"

namespace qvlg {

HWY_EXPORT(FinalMixRow);

void finalMixRow(const float* base, float* out, const float* factors, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(FinalMixRow)(base, out, factors, n);
}

void finalMixPixel(const float* base, float* out, float f) {
    for (int c = 0; c < 4; ++c) out[c] = qv::kern::clamp01(base[c] + (out[c] - base[c]) * f);
}

}  // namespace qvlg
#endif
