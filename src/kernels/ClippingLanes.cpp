// Whites and blacks written once for every vector width: Highway compiles this file once per
// instruction set and clippingRow picks the processor's best at run time. Each lane takes the
// operations of clippingPixel (VL_Clipping.cpp) in its order, its branches as selections.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/ClippingLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstring>

#include "kernels/ClippingLanes.h"
#include "kernels/Lanes-inl.h"
#include "kernels/PowLanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using V = hn::Vec<DF>;
using qv::kern::HWY_NAMESPACE::Exp;
using qv::kern::HWY_NAMESPACE::LogPositive;

// x^e of N vectors of x in 0..1: a whole exponent multiplied out in double and rounded once, the
// others as e^(e ln x), 0 where x is below the normal floats or e ln x < -80.
template <int N>
HWY_INLINE void Power(float e, int whole, const V* x, V* out) {
    const DF d;
    if (whole == 0) {
        V z[N];
        LogPositive<N>(x, z);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) z[k] = hn::Mul(hn::Set(d, e), z[k]);
        Exp<N>(z, out);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k)
            out[k] = hn::IfThenElseZero(hn::And(hn::Ge(x[k], hn::Set(d, 1.1754944e-38f)), hn::Ge(z[k], hn::Set(d, -80.0f))),
                                        out[k]);
        return;
    }
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, DF> dd;
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const auto x0 = hn::PromoteTo(dd, x[k]);
        auto p = x0;
        for (int i = 1; i < whole; ++i) p = hn::Mul(p, x0);
        out[k] = hn::DemoteTo(d, p);
    }
#else
    const hn::Half<DF> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    using VD = hn::Vec<decltype(dd)>;
    VD xLo[N], xHi[N], lo[N], hi[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        lo[k] = xLo[k] = hn::PromoteTo(dd, hn::LowerHalf(dh, x[k]));
        hi[k] = xHi[k] = hn::PromoteTo(dd, hn::UpperHalf(dh, x[k]));
    }
    for (int i = 1; i < whole; ++i)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) lo[k] = hn::Mul(lo[k], xLo[k]), hi[k] = hn::Mul(hi[k], xHi[k]);
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) out[k] = hn::Combine(d, hn::DemoteTo(dh, hi[k]), hn::DemoteTo(dh, lo[k]));
#endif
}

// (max - min) / max, 0 where max - min <= 0 (a NaN included).
HWY_INLINE V Saturation(V mx, V mn) {
    const V diff = hn::Sub(mx, mn);
    return hn::IfThenElseZero(hn::Gt(diff, hn::Zero(DF())), hn::Div(diff, mx));
}

// hueValue's hue of r, g, b with max mx and min mn. One division: each sector's difference is
// picked before it, not its quotient after.
HWY_INLINE V Hue(V r, V g, V b, V mx, V mn) {
    const DF d;
    const V diff = hn::Sub(mx, mn), zero = hn::Zero(d);
    const auto isR = hn::Eq(mx, r), isG = hn::Eq(mx, g);
    const V q = hn::Div(hn::IfThenElse(isR, hn::Sub(g, b), hn::IfThenElse(isG, hn::Sub(b, r), hn::Sub(r, g))), diff);
    const V hR = hn::IfThenElse(hn::Lt(q, zero), hn::Add(q, hn::Set(d, 6.0f)), q);
    const V hGB = hn::Add(q, hn::IfThenElse(isG, hn::Set(d, 2.0f), hn::Set(d, 4.0f)));
    return hn::IfThenElseZero(hn::Gt(diff, zero), hn::IfThenElse(isR, hR, hGB));
}

// hsvToRgb of a hue within [0, 6], as the hue of colours clamped to [0, 1] always is: it needs no
// wrapping, and 6 falls in the last sector with f = 1, which gives the bytes sector 0 gives with
// f = 0. Grey where s <= 0 or s is a NaN.
HWY_INLINE void HsvToRgb(V h, V s, V v, V& r, V& g, V& b) {
    const DF d;
    const DI di;
    const V one = hn::Set(d, 1.0f);
    // The sector min(int(h), 5), as a whole number and as a float.
    const auto i = hn::Min(hn::ConvertTo(di, h), hn::Set(di, 5));
    const V fi = hn::ConvertTo(d, i);
    const V f = hn::Sub(h, fi);
    const V p = hn::Mul(v, hn::Sub(one, s));
    const V q = hn::Mul(v, hn::Sub(one, hn::Mul(s, f)));
    const V t = hn::Mul(v, hn::Sub(one, hn::Mul(s, hn::Sub(one, f))));
    // The sextant's bits pick among v, p, q and t.
    const auto b0 = hn::RebindMask(d, hn::TestBit(i, hn::Set(di, 1)));
    const auto b1 = hn::RebindMask(d, hn::TestBit(i, hn::Set(di, 2)));
    const auto b2 = hn::RebindMask(d, hn::TestBit(i, hn::Set(di, 4)));
    const V vt = hn::IfThenElse(b0, v, t), qv = hn::IfThenElse(b0, q, v);
    const V sR = hn::IfThenElse(b2, vt, hn::IfThenElse(b1, p, qv));
    const V sG = hn::IfThenElse(b2, p, hn::IfThenElse(b1, qv, vt));
    const V sB = hn::IfThenElse(b2, qv, hn::IfThenElse(b1, vt, p));
    const auto coloured = hn::Gt(s, hn::Zero(d));
    r = hn::IfThenElse(coloured, sR, v), g = hn::IfThenElse(coloured, sG, v), b = hn::IfThenElse(coloured, sB, v);
}

// N vectors of pixels from s to o (which may be s: all are read before the first is written),
// each step across the vectors before the next, so that the long chains of the powers overlap.
template <int N>
HWY_INLINE void Block(const clipping::CurveSettings& c, const float* s, float* o) {
    const DF d;
    const std::size_t L = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f);
    const V wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    V A[N], R[N], Gs[N], B[N], s0[N], Y[N], nY[N], pN[N], pY[N], Y1[N], nY1[N], pQY[N], pQN[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        LoadPixels(d, s + 4 * L * j, A[j], R[j], Gs[j], B[j]);
        s0[j] = Saturation(MaxAsStd(MaxAsStd(R[j], Gs[j]), B[j]), MinAsStd(MinAsStd(R[j], Gs[j]), B[j]));
        Y[j] = Clamp01(d, hn::Add(hn::Add(hn::Mul(wR, R[j]), hn::Mul(wG, Gs[j])), hn::Mul(wB, B[j])));
        nY[j] = hn::Sub(one, Y[j]);
    }
    Power<N>(c.exponent[1], c.whole[1], nY, pN);
    Power<N>(c.exponent[0], c.whole[0], Y, pY);
    const V G = hn::Set(d, c.G), qW = hn::Set(d, c.qW), rW = hn::Set(d, c.rW);
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        Y1[j] = Clamp01(d, hn::Add(hn::Add(hn::Mul(G, Y[j]), hn::Mul(qW, hn::Sub(one, pN[j]))), hn::Mul(rW, pY[j])));
        nY1[j] = hn::Sub(one, Y1[j]);
    }
    Power<N>(c.exponent[2], c.whole[2], Y1, pQY);
    Power<N>(c.exponent[3], c.whole[3], nY1, pQN);
    const V M = hn::Set(d, c.M), qB = hn::Set(d, c.qB), rB = hn::Set(d, c.rB);
    const V kLess = hn::Set(d, 1.0f - c.k), kMore = hn::Set(d, 1.0f + c.k), half = hn::Set(d, 0.5f);
    auto mul = [&](float k, V x) { return hn::Mul(hn::Set(d, k), x); };
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        const V Y2 = Clamp01(
            d, hn::Sub(one, hn::Add(hn::Add(hn::Mul(M, nY1[j]), hn::Mul(qB, hn::Sub(one, pQY[j]))), hn::Mul(rB, pQN[j]))));
        const V cb = hn::Add(hn::Sub(mul(-0.1687f, R[j]), mul(0.3313f, Gs[j])), mul(0.5f, B[j]));
        const V cr = hn::Sub(hn::Sub(mul(0.5f, R[j]), mul(0.4187f, Gs[j])), mul(0.0813f, B[j]));
        const V r = Clamp01(d, hn::Add(Y2, mul(1.402f, cr)));
        const V g = Clamp01(d, hn::Sub(hn::Sub(Y2, mul(0.34414f, cb)), mul(0.71414f, cr)));
        const V b = Clamp01(d, hn::Add(Y2, mul(1.772f, cb)));
        const V mx = MaxAsStd(MaxAsStd(r, g), b), mn = MinAsStd(MinAsStd(r, g), b);
        const V s1 = hn::Mul(hn::Add(hn::Mul(kLess, s0[j]), hn::Mul(kMore, Saturation(mx, mn))), half);
        V oR, oG, oB;
        HsvToRgb(Hue(r, g, b, mx, mn), s1, mx, oR, oG, oB);
        StorePixels(d, A[j], Clamp01(d, oR), Clamp01(d, oG), Clamp01(d, oB), o + 4 * L * j);
    }
}

void ClippingRow(const clipping::CurveSettings& c, const float* src, float* dst, std::size_t n) {
    const DF d;
    const std::size_t L = hn::Lanes(d);
    std::size_t i = 0;
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
    // The portable targets take one vector at a time. Four of their vectors inlined through four
    // powers made the largest function of the build, near two minutes of clang's time under the
    // sanitizers, for targets that only processors without SSSE3 run.
    constexpr int kBlock = 1;
#else
    constexpr int kBlock = 4;
#endif
    for (; i + kBlock * L <= n; i += kBlock * L) Block<kBlock>(c, src + 4 * i, dst + 4 * i);
    for (; i + L <= n; i += L) Block<1>(c, src + 4 * i, dst + 4 * i);
    if (i < n) {
        // The last pixels short of a vector through the same code in a padded copy.
        HWY_ALIGN float pad[4 * HWY_MAX_BYTES / sizeof(float)] = {};
        std::memcpy(pad, src + 4 * i, (n - i) * 4 * sizeof(float));
        Block<1>(c, pad, pad);
        std::memcpy(dst + 4 * i, pad, (n - i) * 4 * sizeof(float));
    }
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qv::kern::clipping {

HWY_EXPORT(ClippingRow);

void clippingRow(const CurveSettings& curves, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ClippingRow)(curves, src, dst, n);
}

}  // namespace qv::kern::clipping
#endif
