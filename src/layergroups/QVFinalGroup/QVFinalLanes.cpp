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

// finalMixPixel lane by lane over m whole vectors of pixels.
template <class D>
HWY_INLINE void MixVectors(D d, const float* base, float* out, const float* factors, std::size_t m) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    for (std::size_t k = 0; k < m; ++k) {
        V b[4], o[4];
        qk::LoadPixels(d, base + 4 * N * k, b[0], b[1], b[2], b[3]);
        qk::LoadPixels(d, out + 4 * N * k, o[0], o[1], o[2], o[3]);
        const V f = hn::LoadU(d, factors + N * k);
        for (int c = 0; c < 4; ++c) o[c] = qk::Clamp01(d, hn::Add(b[c], hn::Mul(hn::Sub(o[c], b[c]), f)));
        qk::StorePixels(d, o[0], o[1], o[2], o[3], out + 4 * N * k);
    }
}

// The row's whole vectors, then the pixels short of one through the same operations in a padded copy.
void FinalMixRow(const float* base, float* out, const float* factors, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    MixVectors(d, base, out, factors, m);
    if (rest == 0) return;
    constexpr std::size_t kMax = HWY_MAX_BYTES / sizeof(float);
    HWY_ALIGN float below[4 * kMax] = {}, mixed[4 * kMax] = {}, f[kMax] = {};
    std::memcpy(below, base + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(mixed, out + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(f, factors + done, rest * sizeof(float));
    MixVectors(d, below, mixed, f, 1);
    std::memcpy(out + 4 * done, mixed, rest * 4 * sizeof(float));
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
