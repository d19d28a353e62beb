// The smart blur's and the structure's last step written once for every vector width: Highway
// compiles this file once per instruction set and each row form picks the processor's best at run
// time. The pixels are taken as they lie in memory, a float a lane, A's lanes taken back from the
// source; a picture given by three-float coefficients is formed from them as it is mixed.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVMixLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVMixLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

// dst = src's A, and mix(s, o) of the colours, over the 4n floats of src and other. The last
// floats short of a vector go through the same operations in padded copies, read before anything
// is written, so dst may be src or other.
template <class Mix>
HWY_INLINE void MixFloats(const float* src, const float* other, float* dst, std::size_t n, Mix&& mix) {
    const DF d;
    const hn::RebindToSigned<DF> di;
    const std::size_t N = hn::Lanes(d), floats = 4 * n;
    // A lies at every fourth float: in the same lanes of every vector where a vector holds whole
    // pixels, at the float's own place where it holds less than one.
    const auto alphaFrom = [&](std::size_t i) {
        return hn::RebindMask(d, hn::Eq(hn::And(hn::Iota(di, static_cast<int>(i % 4)), hn::Set(di, 3)), hn::Zero(di)));
    };
    const auto alpha = alphaFrom(0);
    HWY_ALIGN float sPad[kMaxLanes], oPad[kMaxLanes], dPad[kMaxLanes];
    for (std::size_t i = 0; i < floats; i += N) {
        const std::size_t count = std::min(N, floats - i);
        const float* s = src + i;
        const float* o = other + i;
        float* t = dst + i;
        if (count < N) {
            std::memset(sPad, 0, sizeof(sPad)), std::memset(oPad, 0, sizeof(oPad));
            std::memcpy(sPad, s, count * sizeof(float)), std::memcpy(oPad, o, count * sizeof(float));
            s = sPad, o = oPad, t = dPad;
        }
        const VF sv = hn::LoadU(d, s);
        hn::StoreU(hn::IfThenElse(N % 4 == 0 ? alpha : alphaFrom(i), sv, mix(d, sv, hn::LoadU(d, o))), d, t);
        if (count < N) std::memcpy(dst + i, dPad, count * sizeof(float));
    }
}

void MixFilteredRow(const float* src, const float* filtered, float* dst, std::size_t n, float opacity) {
    const VF O = hn::Set(DF(), opacity);
    MixFloats(src, filtered, dst, n, [&](DF, VF s, VF f) { return hn::Add(s, hn::Mul(O, hn::Sub(f, s))); });
}

void MixDetailRow(const float* src, const float* base, float* dst, std::size_t n, float gain) {
    const VF K = hn::Set(DF(), gain);
    MixFloats(src, base, dst, n, [&](DF d, VF s, VF b) {
        return qv::kern::HWY_NAMESPACE::Clamp01(d, hn::Add(b, hn::Mul(K, hn::Sub(s, b))));
    });
}

void MixFilteredCoefficientsRow(const float* src, const float* I, const float* A, const float* B, float* dst,
                                std::size_t n, float opacity) {
    const VF O = hn::Set(DF(), opacity);
    qv::kern::HWY_NAMESPACE::ForEachRgbCoefficientVector(
        DF(), src, I, A, B, dst, n, [&](auto, auto s, auto f) { return hn::Add(s, hn::Mul(O, hn::Sub(f, s))); });
}

void MixDetailCoefficientsRow(const float* src, const float* A, const float* B, float* dst, std::size_t n, float gain) {
    const VF K = hn::Set(DF(), gain);
    qv::kern::HWY_NAMESPACE::ForEachRgbCoefficientVector(DF(), src, src, A, B, dst, n, [&](auto d, auto s, auto b) {
        return qv::kern::HWY_NAMESPACE::Clamp01(d, hn::Add(b, hn::Mul(K, hn::Sub(s, b))));
    });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kernels/PixelMath.h"

namespace qvlg {

HWY_EXPORT(MixFilteredRow);
HWY_EXPORT(MixDetailRow);
HWY_EXPORT(MixFilteredCoefficientsRow);
HWY_EXPORT(MixDetailCoefficientsRow);

void mixFilteredRow(const float* src, const float* filtered, float* dst, std::size_t n, float opacity) {
    HWY_DYNAMIC_DISPATCH(MixFilteredRow)(src, filtered, dst, n, opacity);
}

void mixFilteredPixel(const float* s, const float* f, float* d, float opacity) {
    float c[3];
    for (int k = 1; k < 4; ++k) c[k - 1] = s[k] + opacity * (f[k] - s[k]);
    d[0] = s[0], d[1] = c[0], d[2] = c[1], d[3] = c[2];
}

void mixDetailRow(const float* src, const float* base, float* dst, std::size_t n, float gain) {
    HWY_DYNAMIC_DISPATCH(MixDetailRow)(src, base, dst, n, gain);
}

void mixFilteredCoefficientsRow(const float* src, const float* I, const float* A, const float* B, float* dst,
                                std::size_t n, float opacity) {
    if (n) HWY_DYNAMIC_DISPATCH(MixFilteredCoefficientsRow)(src, I, A, B, dst, n, opacity);
}

void mixDetailCoefficientsRow(const float* src, const float* A, const float* B, float* dst, std::size_t n,
                              float gain) {
    if (n) HWY_DYNAMIC_DISPATCH(MixDetailCoefficientsRow)(src, A, B, dst, n, gain);
}

void mixDetailPixel(const float* s, const float* b, float* d, float gain) {
    float c[3];
    for (int k = 1; k < 4; ++k) c[k - 1] = qv::kern::clamp01(b[k] + gain * (s[k] - b[k]));
    d[0] = s[0], d[1] = c[0], d[2] = c[1], d[3] = c[2];
}

}  // namespace qvlg
#endif
