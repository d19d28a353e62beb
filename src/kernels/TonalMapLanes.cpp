// The tonal map's stages written once for every vector width: Highway compiles this file once per
// instruction set and each row form picks the processor's best at run time. Every lane takes the
// one-pixel form's operations in its order; powf stays a call lane by lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/TonalMapLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "kernels/Lanes-inl.h"
#include "kernels/PixelMath.h"
#include "kernels/TonalMapLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

HWY_INLINE VF Luma(DF d, VF r, VF g, VF b) {
    return hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.299f), r), hn::Mul(hn::Set(d, 0.587f), g)),
                   hn::Mul(hn::Set(d, 0.114f), b));
}

// std::max({r, g, b}) and std::min({r, g, b}).
HWY_INLINE VF Max3(VF r, VF g, VF b) { return MaxAsStd(MaxAsStd(r, g), b); }
HWY_INLINE VF Min3(VF r, VF g, VF b) { return MinAsStd(MinAsStd(r, g), b); }

// saturationOf from the max and min of the channels.
HWY_INLINE VF Saturation(DF d, VF mx, VF mn) {
    const VF diff = hn::Sub(mx, mn);
    return hn::IfThenElseZero(hn::Gt(diff, hn::Zero(d)), hn::Div(diff, mx));
}

// hueValue's hue with max `mx` and min `mn`. One division: each sector's difference is picked
// before it, not its quotient after.
HWY_INLINE VF Hue(DF d, VF r, VF g, VF b, VF mx, VF mn) {
    const VF diff = hn::Sub(mx, mn), zero = hn::Zero(d);
    const auto isR = hn::Eq(mx, r), isG = hn::Eq(mx, g);
    const VF q = hn::Div(hn::IfThenElse(isR, hn::Sub(g, b), hn::IfThenElse(isG, hn::Sub(b, r), hn::Sub(r, g))), diff);
    const VF hR = hn::IfThenElse(hn::Lt(q, zero), hn::Add(q, hn::Set(d, 6.0f)), q);
    const VF hGB = hn::Add(q, hn::IfThenElse(isG, hn::Set(d, 2.0f), hn::Set(d, 4.0f)));
    return hn::IfThenElseZero(hn::Gt(diff, zero), hn::IfThenElse(isR, hR, hGB));
}

// hsvToRgb. A hue in [0, 6] needs no wrapping (6 falls in the last sector with f = 1, which gives
// the bytes sector 0 gives with f = 0); should any lane's hue lie outside, the vector takes the
// one-value form lane by lane.
HWY_INLINE void HsvToRgb(DF d, VF h, VF s, VF v, VF& r, VF& g, VF& b) {
    const hn::RebindToSigned<DF> di;
    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f);
    if (!hn::AllTrue(d, hn::And(hn::Ge(h, zero), hn::Le(h, hn::Set(d, 6.0f))))) {
        HWY_ALIGN float hs[kMaxLanes], ss[kMaxLanes], vs[kMaxLanes], rs[kMaxLanes], gs[kMaxLanes], bs[kMaxLanes];
        hn::Store(h, d, hs), hn::Store(s, d, ss), hn::Store(v, d, vs);
        for (std::size_t l = 0; l < hn::Lanes(d); ++l) hsvToRgb(hs[l], ss[l], vs[l], rs[l], gs[l], bs[l]);
        r = hn::Load(d, rs), g = hn::Load(d, gs), b = hn::Load(d, bs);
        return;
    }
    const auto i = hn::Min(hn::ConvertTo(di, h), hn::Set(di, 5));
    const VF f = hn::Sub(h, hn::ConvertTo(d, i));
    const VF p = hn::Mul(v, hn::Sub(one, s));
    const VF q = hn::Mul(v, hn::Sub(one, hn::Mul(s, f)));
    const VF t = hn::Mul(v, hn::Sub(one, hn::Mul(s, hn::Sub(one, f))));
    // The sectors 0 .. 5 by the bits of their number: R, G and B take v q p p t v, t v v q p p and
    // p p t v v q.
    auto bit = [&](int k) { return hn::RebindMask(d, hn::TestBit(i, hn::Set(di, k))); };
    const auto b0 = bit(1), b1 = bit(2), b2 = bit(4);
    const VF sR = hn::IfThenElse(b2, hn::IfThenElse(b0, v, t), hn::IfThenElse(b1, p, hn::IfThenElse(b0, q, v)));
    const VF sG = hn::IfThenElse(b2, p, hn::IfThenElse(b1, hn::IfThenElse(b0, q, v), hn::IfThenElse(b0, v, t)));
    const VF sB = hn::IfThenElse(b2, hn::IfThenElse(b0, q, v), hn::IfThenElse(b1, hn::IfThenElse(b0, v, t), p));
    const auto coloured = hn::Gt(s, zero);
    r = hn::IfThenElse(coloured, sR, v), g = hn::IfThenElse(coloured, sG, v), b = hn::IfThenElse(coloured, sB, v);
}

// pow(bv, (1 - e) bv + e - 1) lane by lane where bv > kTiny, 0 elsewhere: the exponents side by
// side, std::pow lane by lane.
HWY_INLINE VF LiftPower(DF d, VF bv, float e) {
    const VF y = hn::Sub(hn::Add(hn::Mul(hn::Set(d, 1.0f - e), bv), hn::Set(d, e)), hn::Set(d, 1.0f));
    HWY_ALIGN float bs[kMaxLanes], ys[kMaxLanes], pws[kMaxLanes];
    hn::Store(bv, d, bs), hn::Store(y, d, ys);
    for (std::size_t l = 0; l < hn::Lanes(d); ++l) pws[l] = bs[l] > kTiny ? std::pow(bs[l], ys[l]) : 0.0f;
    return hn::Load(d, pws);
}

// body(s, o, p, sat) on each vector of the n pixels of src (o: the same pixels of dst, when there
// is one; p and sat: of the planes P and Sat). The last pixels short of a vector go through the
// same body in padded copies, written back to dst and, with kWritesPlanes, to P and Sat.
template <bool kWritesPlanes, class Body>
HWY_INLINE void ForEachStageVector(DF d, const float* src, float* dst, float* P, float* Sat, std::size_t n,
                                   Body&& body) {
    const std::size_t N = hn::Lanes(d);
    HWY_ALIGN float sPad[4 * kMaxLanes], dPad[4 * kMaxLanes], pPad[kMaxLanes], satPad[kMaxLanes];
    // One call of body in the loop, so that it is inlined: the tail runs as one more vector.
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t count = std::min(N, n - i);
        const float* s = src + 4 * i;
        float* o = dst ? dst + 4 * i : nullptr;
        float* p = P + i;
        float* sat = Sat ? Sat + i : nullptr;
        if (count < N) {
            std::memset(sPad, 0, sizeof(sPad)), std::memset(dPad, 0, sizeof(dPad));
            std::memset(pPad, 0, sizeof(pPad)), std::memset(satPad, 0, sizeof(satPad));
            std::memcpy(sPad, s, count * 4 * sizeof(float));
            if (o == s) {
                o = sPad;
            } else if (o) {
                std::memcpy(dPad, o, count * 4 * sizeof(float));
                o = dPad;
            }
            std::memcpy(pPad, p, count * sizeof(float));
            p = pPad;
            if (sat) std::memcpy(satPad, sat, count * sizeof(float)), sat = satPad;
            s = sPad;
        }
        body(s, o, p, sat);
        if (count < N) {
            if (dst) std::memcpy(dst + 4 * i, o, count * 4 * sizeof(float));
            if (kWritesPlanes) {
                std::memcpy(P + i, p, count * sizeof(float));
                if (Sat) std::memcpy(Sat + i, sat, count * sizeof(float));
            }
        }
    }
}

void TonalGuideRow(const float* src, float* P, std::size_t n) {
    const DF d;
    const VF one = hn::Set(d, 1.0f);
    ForEachStageVector<true>(d, src, nullptr, P, nullptr, n, [&](const float* s, float*, float* p, float*) {
        VF a, r, g, b;
        LoadPixels(d, s, a, r, g, b);
        hn::StoreU(Luma(d, hn::Sub(one, r), hn::Sub(one, g), hn::Sub(one, b)), d, p);
    });
}

void TonalFirstStageRow(const float* src, float* dst, float* P, float* Sat, std::size_t n, float e) {
    const DF d;
    const VF one = hn::Set(d, 1.0f), tiny = hn::Set(d, kTiny);
    ForEachStageVector<true>(d, src, dst, P, Sat, n, [&](const float* s, float* o, float* p, float* sat) {
        VF sA, sR, sG, sB;
        LoadPixels(d, s, sA, sR, sG, sB);
        if (sat) hn::StoreU(Saturation(d, Max3(sR, sG, sB), Min3(sR, sG, sB)), d, sat);
        VF r = hn::Sub(one, sR), g = hn::Sub(one, sG), b = hn::Sub(one, sB);
        const VF bv = hn::LoadU(d, p);
        const auto lift = hn::Gt(bv, tiny);
        if (!hn::AllFalse(d, lift)) {
            const VF pw = LiftPower(d, bv, e);
            const VF Y = Luma(d, r, g, b);
            const VF dY = hn::Sub(hn::Mul(hn::Add(hn::Mul(hn::Sub(one, pw), hn::Sub(one, Y)), pw), Y), Y);
            r = hn::IfThenElse(lift, hn::Add(r, dY), r);
            g = hn::IfThenElse(lift, hn::Add(g, dY), g);
            b = hn::IfThenElse(lift, hn::Add(b, dY), b);
        }
        r = hn::Sub(one, r), g = hn::Sub(one, g), b = hn::Sub(one, b);
        hn::StoreU(Luma(d, r, g, b), d, p);
        // In place, the A just read from the source is the destination's.
        VF A = sA;
        if (o != s) {
            VF x1, x2, x3;
            LoadPixels(d, o, A, x1, x2, x3);
        }
        StorePixels(d, A, r, g, b, o);
    });
}

void TonalLastStageRow(const float* src, float* dst, const float* P, const float* Sat, std::size_t n, float e) {
    const DF d;
    const VF one = hn::Set(d, 1.0f), tiny = hn::Set(d, kTiny);
    // The planes are only read here.
    ForEachStageVector<false>(d, src, dst, const_cast<float*>(P), const_cast<float*>(Sat), n,
                              [&](const float* s, float* o, const float* p, const float* satp) {
        VF A, r, g, b;
        LoadPixels(d, o, A, r, g, b);
        const VF bv = hn::LoadU(d, p);
        const auto lift = hn::Gt(bv, tiny);
        if (!hn::AllFalse(d, lift)) {
            const VF pw = LiftPower(d, bv, e);
            const VF Y = Luma(d, r, g, b);
            const VF dY = hn::Sub(hn::Mul(hn::Add(hn::Mul(hn::Sub(one, pw), Y), pw), Y), Y);
            r = hn::IfThenElse(lift, hn::Add(r, dY), r);
            g = hn::IfThenElse(lift, hn::Add(g, dY), g);
            b = hn::IfThenElse(lift, hn::Add(b, dY), b);
        }
        VF sat;
        if (satp) {
            sat = hn::LoadU(d, satp);
        } else {
            VF sA, sR, sG, sB;
            LoadPixels(d, s, sA, sR, sG, sB);
            sat = Saturation(d, Max3(sR, sG, sB), Min3(sR, sG, sB));
        }
        const VF mx = Max3(r, g, b), mn = Min3(r, g, b);
        HsvToRgb(d, Hue(d, r, g, b, mx, mn), sat, mx, r, g, b);
        StorePixels(d, A, r, g, b, o);
    });
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qv::kern {

HWY_EXPORT(TonalGuideRow);
HWY_EXPORT(TonalFirstStageRow);
HWY_EXPORT(TonalLastStageRow);

void tonalGuideRow(const float* src, float* P, std::size_t n) { HWY_DYNAMIC_DISPATCH(TonalGuideRow)(src, P, n); }

void tonalGuidePixel(const float* s, float* P) { *P = luma(1.0f - s[1], 1.0f - s[2], 1.0f - s[3]); }

void tonalFirstStageRow(const float* src, float* dst, float* P, float* Sat, std::size_t n, float e) {
    HWY_DYNAMIC_DISPATCH(TonalFirstStageRow)(src, dst, P, Sat, n, e);
}

// Highlights on the inverted pixel. The luminance change goes to R, G and B alike, which is what
// converting (Y', Cb, Cr) back gives with exact inverse constants; with the rounded JPEG constants
// the round trip alone would move colours at an amount of 0.
void tonalFirstStagePixel(const float* s, float* d, float* P, float* Sat, float e) {
    const float bv = *P;
    if (Sat) *Sat = saturationOf(s[1], s[2], s[3]);
    float r = 1.0f - s[1], g = 1.0f - s[2], b = 1.0f - s[3];
    if (bv > kTiny) {
        const float pw = std::pow(bv, (1.0f - e) * bv + e - 1.0f);
        const float Y = luma(r, g, b);
        const float dY = ((1.0f - pw) * (1.0f - Y) + pw) * Y - Y;
        r += dY;
        g += dY;
        b += dY;
    }
    d[1] = 1.0f - r;
    d[2] = 1.0f - g;
    d[3] = 1.0f - b;
    *P = luma(d[1], d[2], d[3]);
}

void tonalLastStageRow(const float* src, float* dst, const float* P, const float* Sat, std::size_t n, float e) {
    HWY_DYNAMIC_DISPATCH(TonalLastStageRow)(src, dst, P, Sat, n, e);
}

void tonalLastStagePixel(const float* s, float* d, float bv, const float* Sat, float e) {
    if (bv > kTiny) {
        const float pw = std::pow(bv, (1.0f - e) * bv + e - 1.0f);
        const float Y = luma(d[1], d[2], d[3]);
        const float dY = ((1.0f - pw) * Y + pw) * Y - Y;
        d[1] += dY;
        d[2] += dY;
        d[3] += dY;
    }
    // Saturation of the source restored with the new hue and value.
    const float sat = Sat ? *Sat : saturationOf(s[1], s[2], s[3]);
    float hue, v;
    hueValue(d[1], d[2], d[3], hue, v);
    hsvToRgb(hue, sat, v, d[1], d[2], d[3]);
}

}  // namespace qv::kern
#endif
