// The tone curve written once for every vector width: Highway compiles this file once per
// instruction set and curveRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVCurveGroup/QVCurveLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVCurveGroup/QVCurveLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;

// table[i] into lo and table[i + 1] into hi, lane by lane.
template <class D, class V = hn::Vec<D>, class VI = hn::Vec<hn::RebindToSigned<D>>>
HWY_INLINE void GatherPairs(D d, const float* table, VI i, V& lo, V& hi) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    // A pair to one 64-bit read, then the pairs' first and second halves picked out in lane order.
    // Raw: Highway 1.0.3 gathers 64-bit words only at 64-bit offsets, and widening the indexes
    // costs this loop a fifth of its time.
    const hn::RebindToSigned<D> di;
    const hn::Half<decltype(di)> dih;
    const auto* words = reinterpret_cast<const long long*>(table);
#if HWY_TARGET == HWY_AVX2
    const V p0 = V{_mm256_castsi256_ps(_mm256_i32gather_epi64(words, hn::LowerHalf(dih, i).raw, 4))};
    const V p1 = V{_mm256_castsi256_ps(_mm256_i32gather_epi64(words, hn::UpperHalf(dih, i).raw, 4))};
#else
    const V p0 = V{_mm512_castsi512_ps(_mm512_i32gather_epi64(hn::LowerHalf(dih, i).raw, words, 4))};
    const V p1 = V{_mm512_castsi512_ps(_mm512_i32gather_epi64(hn::UpperHalf(dih, i).raw, words, 4))};
#endif
    lo = hn::ConcatEven(d, p1, p0), hi = hn::ConcatOdd(d, p1, p0);
#else
    const hn::RebindToSigned<D> di;
    HWY_ALIGN int32_t at[HWY_MAX_BYTES / sizeof(int32_t)];
    HWY_ALIGN float first[HWY_MAX_BYTES / sizeof(float)], second[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(i, di, at);
    for (std::size_t k = 0; k < hn::Lanes(d); ++k) first[k] = table[at[k]], second[k] = table[at[k] + 1];
    lo = hn::Load(d, first), hi = hn::Load(d, second);
#endif
}

// int(x) and float(int(x)) of x within [0, 2^23) or -0: the truncation's integer lands in the
// low bits of its sum with 2^23, exactly (the sum of -0 is 2^23, so float(int(-0)) is +0).
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> WholePart(D d, V x, V& whole) {
    const hn::RebindToSigned<D> di;
    const V magic = hn::Set(d, 8388608.0f);
    const V shifted = hn::Add(hn::Trunc(x), magic);
    whole = hn::Sub(shifted, magic);
    return hn::Sub(hn::BitCast(di, shifted), hn::BitCast(di, magic));
}

// curvePixel lane by lane. A chunk of vectors first reads every value's master curve, then the
// colours' curves: the reads of either table then do not wait on each other.
void CurveRow(const CurveTables& t, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t kChunk = 8;
    V master[kChunk][3], excess[kChunk][3], alpha[kChunk];
    const V one = hn::Set(d, 1.0f), M = hn::Set(d, t.last), sign = hn::Set(d, -0.0f);
    // A channel's value through the master curve, and what lies beyond [0, 1].
    auto first = [&](V value, V& excess, V& master) {
        const V v = Clamp01(d, value);
        excess = hn::Sub(value, v);
        // A clamped value is 0 .. 1 or -0: truncation is floor once -0 keeps its sign.
        const V sm = hn::Mul(v, M);
        V whole;
        const auto i = WholePart(d, sm, whole);
        const V frac = hn::Sub(sm, hn::Or(whole, hn::And(sm, sign)));
        V lo, hi;
        GatherPairs(d, t.master, i, lo, hi);
        master = Clamp01(d, hn::Add(hn::Mul(hn::Sub(one, frac), lo), hn::Mul(frac, hi)));
    };
    // Then through its colour's curve, the excess put back.
    auto second = [&](const float* curve, V master, V excess) {
        const V sm = hn::Mul(master, M);
        V whole;
        const auto j = WholePart(d, sm, whole);
        const V f = hn::Sub(sm, whole);
        V lo, hi;
        GatherPairs(d, curve, j, lo, hi);
        return hn::Add(hn::Add(hn::Mul(hn::Sub(one, f), lo), hn::Mul(f, hi)), excess);
    };
    qv::kern::HWY_NAMESPACE::ForEachPixelVectorInTwoSteps<kChunk>(
        d, src, dst, n,
        [&](std::size_t k, V a, V r, V g, V b) {
            const V cA = Clamp01(d, a);
            alpha[k] = hn::Add(cA, hn::Sub(a, cA));
            first(r, excess[k][0], master[k][0]);
            first(g, excess[k][1], master[k][1]);
            first(b, excess[k][2], master[k][2]);
        },
        [&](std::size_t k, V& a, V& r, V& g, V& b) {
            a = alpha[k];
            r = second(t.colour[0], master[k][0], excess[k][0]);
            g = second(t.colour[1], master[k][1], excess[k][1]);
            b = second(t.colour[2], master[k][2], excess[k][2]);
        });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cmath>

#include "kernels/PixelMath.h"

namespace qvlg {

HWY_EXPORT(CurveRow);

void curveRow(const CurveTables& t, const float* src, float* dst, std::size_t n) { HWY_DYNAMIC_DISPATCH(CurveRow)(t, src, dst, n); }

void curvePixel(const CurveTables& t, const float* s, float* d) {
    using qv::kern::clamp01;
    const float cA = clamp01(s[0]), eA = s[0] - cA;
    float out[3];
    for (int c = 0; c < 3; ++c) {
        const float v = clamp01(s[c + 1]), e = s[c + 1] - v;
        float sm = v * t.last;
        const float im = std::floor(sm);
        const std::size_t i = static_cast<std::size_t>(im);
        const float master = clamp01((1.0f - (sm - im)) * t.master[i] + (sm - im) * t.master[i + 1]);
        const float* T = t.colour[c];
        sm = master * t.last;
        const std::size_t j = static_cast<std::size_t>(sm);
        const float f = sm - static_cast<float>(j);
        out[c] = (1.0f - f) * T[j] + f * T[j + 1] + e;
    }
    d[0] = cA + eA;
    d[1] = out[0], d[2] = out[1], d[3] = out[2];
}

}  // namespace qvlg
#endif
