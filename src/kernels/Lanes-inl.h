// The few rules every kernel written with Highway keeps so that each target it is compiled for
// (one per instruction set, the portable EMU128 included) gives the bytes of the one-value form:
//  - the build contracts no multiply-add (-ffp-contract=off), and no kernel calls MulAdd and the
//    like: a fused step rounds once where the one-value form rounds twice;
//  - no kernel calls Highway's Exp or Log: ours are polynomials of their own, ported op by op;
//  - std::max and std::min are MaxAsStd and MinAsStd below, never Max and Min, whose answer for a
//    NaN (and, on EMU128, whose way to get it) Highway leaves to the target;
//  - `a != b` of floats is Not(Eq(a, b)): Highway's Ne is false for a NaN on AVX2 and AVX3.
// Included once per target from a file that includes <hwy/foreach_target.h> (hence no plain
// include guard).

#if defined(QV_KERNELS_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QV_KERNELS_LANES_INL_H_
#undef QV_KERNELS_LANES_INL_H_
#else
#define QV_KERNELS_LANES_INL_H_
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
// One instruction: maxps(b, a) is b > a ? b : a, which is std::max(a, b) for every input, NaNs
// and signed zeros included (and minps likewise).
template <class V>
HWY_INLINE V MaxAsStd(V a, V b) { return hn::Max(b, a); }
template <class V>
HWY_INLINE V MinAsStd(V a, V b) { return hn::Min(b, a); }
#else
// std::max(a, b) is a < b ? b : a; std::min(a, b) is b < a ? b : a.
template <class V>
HWY_INLINE V MaxAsStd(V a, V b) { return hn::IfThenElse(hn::Lt(a, b), b, a); }
template <class V>
HWY_INLINE V MinAsStd(V a, V b) { return hn::IfThenElse(hn::Lt(b, a), b, a); }
#endif

// clamp01: v >= 0 ? (v <= 1 ? v : 1) : 0, NaN to 0.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Clamp01(D d, V v) {
    const V one = hn::Set(d, 1.0f);
    return hn::IfThenElseZero(hn::Ge(v, hn::Zero(d)), hn::IfThenElse(hn::Le(v, one), v, one));
}

// float to the nearest int32, ties to even, as cvtps2dq does under the default rounding; x within
// the int32 range (Highway's NearestInt on the portable targets rounds through x + 0.5, which is
// not always the nearest).
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> RoundToInt(D d, V x) {
    const hn::RebindToSigned<D> di;
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
    return hn::NearestInt(x);
#else
    HWY_ALIGN float in[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN std::int32_t out[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(x, d, in);
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) out[i] = static_cast<std::int32_t>(std::nearbyint(in[i]));
    return hn::Load(di, out);
#endif
}

// float(k * double(x)) lane by lane.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ScaleInDouble(D d, V x, double k) {
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, D> dd;
    return hn::DemoteTo(d, hn::Mul(hn::Set(dd, k), hn::PromoteTo(dd, x)));
#else
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto kk = hn::Set(dd, k);
    return hn::Combine(d, hn::DemoteTo(dh, hn::Mul(kk, hn::PromoteTo(dd, hn::UpperHalf(dh, x)))),
                       hn::DemoteTo(dh, hn::Mul(kk, hn::PromoteTo(dd, hn::LowerHalf(dh, x)))));
#endif
}

// e^x as expFour (layergroups/QVAdjustmentFour.h) gives it, op by op: x limited to [-87, 88] (NaN to
// -87), x = n ln 2 + r with ln 2 in two parts, a polynomial for e^r, 2^n put into the exponent.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ExpPoly(D d, V x) {
    const hn::RebindToSigned<D> di;
    x = MinAsStd(hn::Set(d, 88.0f), MaxAsStd(hn::Set(d, -87.0f), x));
    const auto n = RoundToInt(d, hn::Mul(x, hn::Set(d, 1.44269504088896341f)));
    const V nf = hn::ConvertTo(d, n);
    V r = hn::Sub(x, hn::Mul(nf, hn::Set(d, 0.693359375f)));
    r = hn::Sub(r, hn::Mul(nf, hn::Set(d, -2.12194440e-4f)));
    V y = hn::Set(d, 1.9875691500e-4f);
    for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f})
        y = hn::Add(hn::Mul(y, r), hn::Set(d, c));
    y = hn::Add(hn::Add(hn::Mul(y, hn::Mul(r, r)), r), hn::Set(d, 1.0f));
    return hn::Mul(y, hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(n, hn::Set(di, 127)))));
}

// body(d, a, r, g, b) over the n ARGB pixels of src, written to dst (which may be src: each
// vector is read before it is written). The last pixels short of a vector go through the same
// body in a padded copy, so every pixel takes the same operations.
template <class D, class Body>
HWY_INLINE void ForEachPixelVector(D d, const float* src, float* dst, std::size_t n, Body&& body) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    HWY_ALIGN float pad[4 * HWY_MAX_BYTES / sizeof(float)];
    // One call of body in the loop, so that it is inlined: the tail runs as one more vector.
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t count = std::min(N, n - i);
        const float* s = src + 4 * i;
        float* o = dst + 4 * i;
        if (count < N) {
            std::memset(pad, 0, sizeof(pad));
            std::memcpy(pad, s, count * 4 * sizeof(float));
            s = o = pad;
        }
        V a, r, g, b;
        hn::LoadInterleaved4(d, s, a, r, g, b);
        body(a, r, g, b);
        hn::StoreInterleaved4(a, r, g, b, d, o);
        if (count < N) std::memcpy(dst + 4 * i, pad, count * 4 * sizeof(float));
    }
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // QV_KERNELS_LANES_INL_H_
