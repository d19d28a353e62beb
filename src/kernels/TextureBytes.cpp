// Texture bytes written once for every vector width: Highway compiles this file once per
// instruction set and textureBytes picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/TextureBytes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/Lanes-inl.h"
#include "kernels/TextureBytes.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Each lane scaled, clamped with NaN to 0, and rounded half to even with no conversion to an
// integer: 1.5 x 2^23 added to a value of 0..255 leaves it, rounded as the processor rounds, in the
// sum's low bits, whose lowest byte is the texture byte.
void TextureBytes(const float* HWY_RESTRICT in, std::uint8_t* HWY_RESTRICT out, std::size_t n) {
    const hn::ScalableTag<float> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const V zero = hn::Zero(d), top = hn::Set(d, 255.0f), magic = hn::Set(d, 12582912.0f);
    auto bytes = [&](const float* from) {
        const V v = MinAsStd(MaxAsStd(zero, hn::Mul(hn::LoadU(d, from), top)), top);
        return hn::TruncateTo(d8, hn::BitCast(du, hn::Add(v, magic)));
    };
    std::size_t i = 0;
    for (; i + N <= n; i += N) hn::StoreU(bytes(in + i), d8, out + i);
    if (i < n) {
        // The values short of a vector through the same steps in a padded copy.
        HWY_ALIGN float pad[HWY_MAX_BYTES / sizeof(float)] = {};
        HWY_ALIGN std::uint8_t done[HWY_MAX_BYTES / sizeof(float)];
        std::memcpy(pad, in + i, (n - i) * sizeof(float));
        hn::Store(bytes(pad), d8, done);
        std::memcpy(out + i, done, n - i);
    }
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cmath>

namespace qv::kern {

HWY_EXPORT(TextureBytes);

std::uint8_t textureByte(float c) {
    if (!(c > 0)) return 0;  // negative and NaN
    const float v = c * 255.0f;
    if (v >= 255.0f) return 255;
    return std::uint8_t(std::nearbyint(v));  // the default rounding mode: half to even
}

void textureBytes(const float* in, std::uint8_t* out, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(TextureBytes)(in, out, n);
}

}  // namespace qv::kern
#endif  // HWY_ONCE
