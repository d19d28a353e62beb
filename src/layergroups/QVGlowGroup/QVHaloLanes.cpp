// The glow's and image radiance's pixel loops written once for every vector width: Highway
// compiles this file once per instruction set and each row form picks the processor's best at run
// time. Every lane takes the one-pixel form's operations in its order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVGlowGroup/QVHaloLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVGlowGroup/QVHaloLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;
using qv::kern::HWY_NAMESPACE::LoadPixels;
using qv::kern::HWY_NAMESPACE::StorePixels;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

// body(s, b, o) on each vector of the n pixels: s the ARGB pixels of src, b their blurred pixels of
// P floats (when there are any), o the ARGB pixels of out. The last pixels short of a vector go
// through the same body in padded copies; as those are read before anything is written, out may
// be src or the blurred row.
template <int P, class Body>
HWY_INLINE void ForEachHaloVector(DF d, const float* src, const float* blurred, float* out, std::size_t n,
                                  Body&& body) {
    const std::size_t N = hn::Lanes(d);
    HWY_ALIGN float sPad[4 * kMaxLanes], bPad[4 * kMaxLanes], oPad[4 * kMaxLanes];
    // One call of body in the loop, so that it is inlined: the tail runs as one more vector.
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t count = std::min(N, n - i);
        const float* s = src + 4 * i;
        const float* b = blurred ? blurred + P * i : nullptr;
        float* o = out + 4 * i;
        if (count < N) {
            std::memset(sPad, 0, sizeof(sPad)), std::memset(bPad, 0, sizeof(bPad));
            std::memcpy(sPad, s, count * 4 * sizeof(float));
            if (b) std::memcpy(bPad, b, count * P * sizeof(float));
            s = sPad, b = bPad, o = oPad;
        }
        body(s, b, o);
        if (count < N) std::memcpy(out + 4 * i, oPad, count * 4 * sizeof(float));
    }
}

// The colour lanes of Lanes(d) blurred pixels of P floats.
template <int P>
HWY_INLINE void LoadBlurred(DF d, const float* p, VF& r, VF& g, VF& b) {
    if constexpr (P == 4) {
        VF a;
        LoadPixels(d, p, a, r, g, b);
    } else {
        hn::LoadInterleaved3(d, p, r, g, b);
    }
}

// haloColor lane by lane: chroma scaled by C in JFIF YCbCr, then tinted. The green difference is
// taken in float: the difference of two floats rounded once through double is the float
// difference (double carries more than twice float's precision), so the bytes are haloColor's.
HWY_INLINE void HaloColor(DF d, VF r, VF g, VF b, VF C, const VF tint[3], VF out[3]) {
    const VF Y = hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.299f), r), hn::Mul(hn::Set(d, 0.587f), g)),
                         hn::Mul(hn::Set(d, 0.114f), b));
    const VF Cb = hn::Mul(hn::Mul(hn::Sub(b, Y), hn::Set(d, 0.565f)), C);
    const VF Cr = hn::Mul(hn::Mul(hn::Sub(r, Y), hn::Set(d, 0.713f)), C);
    out[0] = hn::Mul(hn::Add(Y, hn::Mul(hn::Set(d, 1.403f), Cr)), tint[0]);
    out[1] = hn::Mul(hn::Sub(hn::Sub(Y, hn::Mul(hn::Set(d, 0.344f), Cb)), hn::Mul(hn::Set(d, 0.714f), Cr)), tint[1]);
    out[2] = hn::Mul(hn::Add(Y, hn::Mul(hn::Set(d, 1.77f), Cb)), tint[2]);
}

void BrightRow(const float* src, float* bright, std::size_t n, float limit) {
    const DF d;
    const VF L = hn::Set(d, limit);
    ForEachHaloVector<4>(d, src, nullptr, bright, n, [&](const float* s, const float*, float* o) {
        VF a, r, g, b;
        LoadPixels(d, s, a, r, g, b);
        const auto on = hn::Gt(hn::Add(hn::Add(r, g), b), L);
        StorePixels(d, hn::Zero(d), hn::IfThenElseZero(on, r), hn::IfThenElseZero(on, g), hn::IfThenElseZero(on, b), o);
    });
}

template <int P>
HWY_INLINE void ScreenRowOf(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                            const float warmth[3]) {
    const DF d;
    const VF A = hn::Set(d, amount), one = hn::Set(d, 1.0f);
    const VF tint[3] = {hn::Set(d, warmth[0]), hn::Set(d, warmth[1]), hn::Set(d, warmth[2])};
    ForEachHaloVector<P>(d, src, blurred, out, n, [&](const float* sp, const float* bp, float* op) {
        VF s[4], b[3], g[3];
        LoadPixels(d, sp, s[0], s[1], s[2], s[3]);
        LoadBlurred<P>(d, bp, b[0], b[1], b[2]);
        HaloColor(d, b[0], b[1], b[2], hn::Zero(d), tint, g);
        s[0] = hn::Add(s[0], hn::Mul(A, hn::Sub(one, s[0])));
        for (int c = 1; c < 4; ++c) {
            const VF m = hn::Sub(one, hn::Mul(hn::Sub(one, g[c - 1]), hn::Sub(one, s[c])));
            s[c] = hn::Add(s[c], hn::Mul(A, hn::Sub(m, s[c])));
        }
        StorePixels(d, s[0], s[1], s[2], s[3], op);
    });
}

void ScreenRow(const float* src, const float* blurred, float* out, std::size_t n, float amount, const float warmth[3]) {
    ScreenRowOf<4>(src, blurred, out, n, amount, warmth);
}

void ScreenRowOfColours(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                        const float warmth[3]) {
    ScreenRowOf<3>(src, blurred, out, n, amount, warmth);
}

template <int P>
HWY_INLINE void OverlayRowOf(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                             const float gain[4], float saturation) {
    const DF d;
    const VF A = hn::Set(d, amount), one = hn::Set(d, 1.0f), two = hn::Set(d, 2.0f), half = hn::Set(d, 0.5f);
    const VF C = hn::Set(d, saturation), untinted[3] = {one, one, one};
    const VF G[4] = {hn::Set(d, gain[0]), hn::Set(d, gain[1]), hn::Set(d, gain[2]), hn::Set(d, gain[3])};
    ForEachHaloVector<P>(d, src, blurred, out, n, [&](const float* sp, const float* bp, float* op) {
        VF s[4], b[3], g[3];
        LoadPixels(d, sp, s[0], s[1], s[2], s[3]);
        LoadBlurred<P>(d, bp, b[0], b[1], b[2]);
        HaloColor(d, b[0], b[1], b[2], C, untinted, g);
        s[0] = hn::Add(s[0], hn::Mul(A, hn::Sub(one, s[0])));
        for (int c = 1; c < 4; ++c) {
            const VF gc = Clamp01(d, hn::Mul(g[c - 1], G[c]));
            const VF blend = hn::IfThenElse(hn::Lt(gc, half), hn::Mul(hn::Mul(two, gc), s[c]),
                                            hn::Sub(one, hn::Mul(hn::Mul(two, hn::Sub(one, gc)), hn::Sub(one, s[c]))));
            s[c] = hn::Add(s[c], hn::Mul(A, hn::Sub(blend, s[c])));
        }
        StorePixels(d, s[0], s[1], s[2], s[3], op);
    });
}

void OverlayRow(const float* src, const float* blurred, float* out, std::size_t n, float amount, const float gain[4],
                float saturation) {
    OverlayRowOf<4>(src, blurred, out, n, amount, gain, saturation);
}

void OverlayRowOfColours(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                         const float gain[4], float saturation) {
    OverlayRowOf<3>(src, blurred, out, n, amount, gain, saturation);
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVGlowGroup/QVHalo.h"

namespace qvlg {

HWY_EXPORT(BrightRow);
HWY_EXPORT(ScreenRow);
HWY_EXPORT(ScreenRowOfColours);
HWY_EXPORT(OverlayRow);
HWY_EXPORT(OverlayRowOfColours);

void brightRow(const float* src, float* bright, std::size_t n, float limit) {
    HWY_DYNAMIC_DISPATCH(BrightRow)(src, bright, n, limit);
}

void brightPixel(const float* s, float* d, float limit) {
    const bool on = s[1] + s[2] + s[3] > limit;
    d[0] = 0.0f;
    d[1] = on ? s[1] : 0.0f, d[2] = on ? s[2] : 0.0f, d[3] = on ? s[3] : 0.0f;
}

void screenRow(const float* src, const float* blurred, float* out, std::size_t n, float amount, const float warmth[3]) {
    HWY_DYNAMIC_DISPATCH(ScreenRow)(src, blurred, out, n, amount, warmth);
}

void screenRowOfColours(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                        const float warmth[3]) {
    HWY_DYNAMIC_DISPATCH(ScreenRowOfColours)(src, blurred, out, n, amount, warmth);
}

void screenPixel(const float* s, const float* blurred, float* o, float amount, const float warmth[3]) {
    float g[3];
    haloColor(blurred, 0.0f, warmth, g);
    const float a = s[0] + amount * (1.0f - s[0]);
    float c[3];
    for (int k = 1; k < 4; ++k) {
        const float m = 1.0f - (1.0f - g[k - 1]) * (1.0f - s[k]);
        c[k - 1] = s[k] + amount * (m - s[k]);
    }
    o[0] = a, o[1] = c[0], o[2] = c[1], o[3] = c[2];
}

void overlayRow(const float* src, const float* blurred, float* out, std::size_t n, float amount, const float gain[4],
                float saturation) {
    HWY_DYNAMIC_DISPATCH(OverlayRow)(src, blurred, out, n, amount, gain, saturation);
}

void overlayRowOfColours(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                         const float gain[4], float saturation) {
    HWY_DYNAMIC_DISPATCH(OverlayRowOfColours)(src, blurred, out, n, amount, gain, saturation);
}

void overlayPixel(const float* s, const float* blurred, float* o, float amount, const float gain[4], float saturation) {
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    float g[3];
    haloColor(blurred, saturation, ones, g);
    const float a = s[0] + amount * (1.0f - s[0]);
    float c[3];
    for (int k = 1; k < 4; ++k) {
        const float gc = clamp01(g[k - 1] * gain[k]);
        const float blend = gc < 0.5f ? 2.0f * gc * s[k] : 1.0f - 2.0f * (1.0f - gc) * (1.0f - s[k]);
        c[k - 1] = s[k] + amount * (blend - s[k]);
    }
    o[0] = a, o[1] = c[0], o[2] = c[1], o[3] = c[2];
}

}  // namespace qvlg
#endif
