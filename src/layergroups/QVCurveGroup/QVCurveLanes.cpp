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
    const hn::RebindToSigned<D> di;
    const hn::Half<decltype(di)> dih;
    const hn::Repartition<int64_t, D> dw;
    const auto* words = reinterpret_cast<const int64_t*>(table);
    const V p0 = hn::BitCast(d, hn::GatherOffset(dw, words, hn::ShiftLeft<2>(hn::PromoteTo(dw, hn::LowerHalf(dih, i)))));
    const V p1 = hn::BitCast(d, hn::GatherOffset(dw, words, hn::ShiftLeft<2>(hn::PromoteTo(dw, hn::UpperHalf(dih, i)))));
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

// curvePixel lane by lane.
void CurveRow(const CurveTables& t, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    const V one = hn::Set(d, 1.0f), M = hn::Set(d, t.last), sign = hn::Set(d, -0.0f);
    qv::kern::HWY_NAMESPACE::ForEachPixelVector(d, src, dst, n, [&](V& a, V& r, V& g, V& b) {
        const V cA = Clamp01(d, a);
        a = hn::Add(cA, hn::Sub(a, cA));
        V* ch[3] = {&r, &g, &b};
        for (int c = 0; c < 3; ++c) {
            const V v = Clamp01(d, *ch[c]), excess = hn::Sub(*ch[c], v);
            // A clamped value is 0 .. 1 or -0: truncation is floor once -0 keeps its sign.
            const V sm = hn::Mul(v, M);
            const auto i = hn::ConvertTo(di, sm);
            const V frac = hn::Sub(sm, hn::Or(hn::ConvertTo(d, i), hn::And(sm, sign)));
            V lo, hi;
            GatherPairs(d, t.master, i, lo, hi);
            const V master = Clamp01(d, hn::Add(hn::Mul(hn::Sub(one, frac), lo), hn::Mul(frac, hi)));
            const V sm2 = hn::Mul(master, M);
            const auto j = hn::ConvertTo(di, sm2);
            const V f = hn::Sub(sm2, hn::ConvertTo(d, j));
            GatherPairs(d, t.colour[c], j, lo, hi);
            *ch[c] = hn::Add(hn::Add(hn::Mul(hn::Sub(one, f), lo), hn::Mul(f, hi)), excess);
        }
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
