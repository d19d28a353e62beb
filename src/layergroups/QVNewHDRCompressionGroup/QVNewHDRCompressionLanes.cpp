// New HDR Compression's row steps written once for every vector width: Highway compiles this file
// once per instruction set and each step picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/Lanes-inl.h"
#include "kernels/PowLanes-inl.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using V = hn::Vec<DF>;
using M = hn::Mask<DF>;

// NV vectors of gains from pixel x, each step across the vectors before the next (each step of
// the polynomials waits on the one before, so one vector alone leaves the arithmetic units idle).
// NV * Lanes is a whole number of eights.
template <std::size_t NV>
HWY_INLINE void Block(const float* F, float* Lp, float* gain, std::size_t x, float exponentScale,
                      passgains::One one) {
    const DF d;
    constexpr std::size_t L = hn::MaxLanes(DF());
    const V unit = hn::Set(d, 1.0f);
    V f[NV], z[NV], g[NV];
    M usable[NV];
#pragma GCC unroll 16
    for (std::size_t k = 0; k < NV; ++k) f[k] = hn::LoadU(d, F + x + L * k);
    qv::kern::HWY_NAMESPACE::LogPositive<NV>(f, z);
#pragma GCC unroll 16
    for (std::size_t k = 0; k < NV; ++k) z[k] = hn::Mul(hn::Mul(hn::Set(d, exponentScale), hn::Sub(f[k], unit)), z[k]);
    qv::kern::HWY_NAMESPACE::Exp<NV>(z, g);
#pragma GCC unroll 16
    for (std::size_t k = 0; k < NV; ++k) {
        const M drives = hn::Gt(f[k], hn::Set(d, std::numeric_limits<float>::min()));
        // An infinite luma gives an infinite or NaN exponent, outside the range too.
        usable[k] = hn::Or(hn::Not(drives), hn::And(hn::Ge(z[k], hn::Set(d, -80.0f)), hn::Le(z[k], hn::Set(d, 80.0f))));
        g[k] = hn::IfThenElse(drives, g[k], unit);
    }
    auto multiply = [&](std::size_t k) {
        const std::size_t at = x + L * k;
        hn::StoreU(hn::Mul(hn::LoadU(d, Lp + at), g[k]), d, Lp + at);
        hn::StoreU(hn::Mul(hn::LoadU(d, gain + at), g[k]), d, gain + at);
    };
    auto byOne = [&](std::size_t at) {
        for (std::size_t j = at; j < at + 8; ++j) one(F, Lp, gain, j, exponentScale);
    };
    if constexpr (L >= 8) {
        for (std::size_t k = 0; k < NV; ++k) {
            if (hn::AllTrue(d, usable[k])) {
                multiply(k);
                continue;
            }
            // Rare: an eight of the vector beyond the range; its other eights lane by lane.
            std::uint8_t bits[(L + 7) / 8];
            hn::StoreMaskBits(d, usable[k], bits);
            HWY_ALIGN float gs[L];
            hn::Store(g[k], d, gs);
            for (std::size_t e = 0; e < L / 8; ++e) {
                const std::size_t at = x + L * k + 8 * e;
                if (bits[e] != 0xFF) {
                    byOne(at);
                    continue;
                }
                for (std::size_t j = 0; j < 8; ++j) Lp[at + j] *= gs[8 * e + j], gain[at + j] *= gs[8 * e + j];
            }
        }
    } else {
        // An eight spans several vectors.
        constexpr std::size_t kPer = 8 / L;
        for (std::size_t k0 = 0; k0 < NV; k0 += kPer) {
            bool all = true;
            for (std::size_t k = k0; k < k0 + kPer; ++k) all = all && hn::AllTrue(d, usable[k]);
            if (!all) {
                byOne(x + L * k0);
                continue;
            }
            for (std::size_t k = k0; k < k0 + kPer; ++k) multiply(k);
        }
    }
}

std::size_t PolynomialRuns(const float* F, float* Lp, float* gain, std::size_t count, float exponentScale,
                           passgains::One one) {
    constexpr std::size_t L = hn::MaxLanes(DF());
    // Eight vectors in flight, then runs of sixteen pixels up to the last whole sixteen.
    constexpr std::size_t kWide = 8 * L, kNarrow = L >= 16 ? 1 : 16 / L;
    const std::size_t end = count - count % 16;
    std::size_t x = 0;
    for (; x + kWide <= end; x += kWide) Block<8>(F, Lp, gain, x, exponentScale, one);
    for (; x + kNarrow * L <= end; x += kNarrow * L) Block<kNarrow>(F, Lp, gain, x, exponentScale, one);
    return x;
}

// The pixels of a row in whole vectors, then its last ones short of a vector through the same
// step in padded copies of the pixels and of the plane beside them: step(s, p, o) with s the
// vector's ARGB pixels, p its values of the plane and o where its pixels go.
template <class Step>
HWY_INLINE void ForEachVectorWithPlane(const float* src, float* plane, float* dst, std::size_t n, Step&& step) {
    const DF d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    // No offset on a null dst: that is undefined even when the step never writes through it.
    for (; i + N <= n; i += N) step(src + 4 * i, plane + i, dst ? dst + 4 * i : nullptr);
    if (i < n) {
        HWY_ALIGN float pad[4 * HWY_MAX_BYTES / sizeof(float)] = {};
        HWY_ALIGN float padPlane[HWY_MAX_BYTES / sizeof(float)] = {};
        std::memcpy(pad, src + 4 * i, (n - i) * 4 * sizeof(float));
        std::memcpy(padPlane, plane + i, (n - i) * sizeof(float));
        step(pad, padPlane, pad);
        if (dst) std::memcpy(dst + 4 * i, pad, (n - i) * 4 * sizeof(float));
        std::memcpy(plane + i, padPlane, (n - i) * sizeof(float));
    }
}

void LumaRow(const float* src, float* Lp, std::size_t n) {
    const DF d;
    const V wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    ForEachVectorWithPlane(src, Lp, nullptr, n, [&](const float* s, float* p, float*) {
        V a, r, g, b;
        qv::kern::HWY_NAMESPACE::LoadPixels(d, s, a, r, g, b);
        hn::StoreU(hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b)), d, p);
    });
}

void GainAndClipRow(const float* src, float* gainToMask, float* dst, std::size_t n) {
    const DF d;
    ForEachVectorWithPlane(src, gainToMask, dst, n, [&](const float* s, float* p, float* o) {
        V a, r, g, b;
        qv::kern::HWY_NAMESPACE::LoadPixels(d, s, a, r, g, b);
        const V k = hn::LoadU(d, p);
        r = hn::Mul(r, k), g = hn::Mul(g, k), b = hn::Mul(b, k);
        qv::kern::HWY_NAMESPACE::StorePixels(d, a, r, g, b, o);
        const V m = qv::kern::HWY_NAMESPACE::MaxAsStd(r, qv::kern::HWY_NAMESPACE::MaxAsStd(g, b));
        hn::StoreU(hn::IfThenElseZero(hn::Lt(m, a), hn::Set(d, 1.0f)), d, p);
    });
}

// compressChannel: one root of the magnitude with the sign put back serves both ends (negating
// is exact), and vectors whose lanes all lie within +-1, most of a picture, take none.
HWY_INLINE V Compress(V x) {
    const DF d;
    const auto beyond = hn::Or(hn::Ge(x, hn::Set(d, 1.0f)), hn::Le(x, hn::Set(d, -1.0f)));
    if (hn::AllFalse(d, beyond)) return x;
    return hn::IfThenElse(beyond, hn::CopySignToAbs(hn::Sqrt(hn::Abs(x)), x), x);
}

// rollOff lane by lane, its branches as selections: V and the minimum take their operands in
// rollOff's order so that a NaN channel picks the same value. Where V, S and the hue are finite
// the hue lies within [0, 6] (6, the last sector with f = 1, gives the bytes of sector 0 with
// f = 0); the other lanes keep their channels, whatever the steps between gave them.
void RollOffRow(const float* src, const float* mask, float* dst, std::size_t n) {
    namespace qk = qv::kern::HWY_NAMESPACE;
    const DF d;
    const hn::RebindToSigned<DF> di;
    const V one = hn::Set(d, 1.0f), zero = hn::Zero(d), inf = hn::Set(d, std::numeric_limits<float>::infinity());
    auto step = [&](const float* s, const float* p, float* o) {
        V a, r, g, b;
        qk::LoadPixels(d, s, a, r, g, b);
        const V mx = qk::MaxAsStd(r, qk::MaxAsStd(g, b)), mn = qk::MinAsStd(r, qk::MinAsStd(g, b));
        const V C = hn::Sub(mx, mn);
        const auto chromatic = hn::Gt(C, zero);
        const V S = hn::IfThenElseZero(chromatic, hn::Div(C, mx));
        const auto isR = hn::Eq(mx, r), isG = hn::Eq(mx, g);
        const V q = hn::Div(hn::IfThenElse(isR, hn::Sub(g, b), hn::IfThenElse(isG, hn::Sub(b, r), hn::Sub(r, g))), C);
        const V hR = hn::IfThenElse(hn::Lt(q, zero), hn::Add(q, hn::Set(d, 6.0f)), q);
        const V hGB = hn::Add(q, hn::IfThenElse(isG, hn::Set(d, 2.0f), hn::Set(d, 4.0f)));
        const V h = hn::IfThenElseZero(chromatic, hn::IfThenElse(isR, hR, hGB));
        // isfinite: |x| < inf is false for infinities and NaN alike.
        const auto turned = hn::And(hn::Lt(hn::Abs(mx), inf), hn::And(hn::Lt(hn::Abs(S), inf), hn::Lt(hn::Abs(h), inf)));
        const V v = hn::Add(hn::Mul(hn::Sub(mx, a), hn::LoadU(d, p)), a);
        const V sat = hn::Add(S, hn::Mul(hn::Mul(hn::Set(d, 0.36f), S), hn::Sub(v, one)));
        // The sector min(int(h), 5), as a whole number and as a float, its bits picking among v, P,
        // Q and T.
        const auto sector = hn::Min(hn::ConvertTo(di, hn::IfThenElseZero(turned, h)), hn::Set(di, 5));
        const V f = hn::Sub(h, hn::ConvertTo(d, sector));
        const V P = hn::Mul(v, hn::Sub(one, sat));
        const V Q = hn::Mul(v, hn::Sub(one, hn::Mul(sat, f)));
        const V T = hn::Mul(v, hn::Sub(one, hn::Mul(sat, hn::Sub(one, f))));
        const auto b0 = hn::RebindMask(d, hn::TestBit(sector, hn::Set(di, 1)));
        const auto b1 = hn::RebindMask(d, hn::TestBit(sector, hn::Set(di, 2)));
        const auto b2 = hn::RebindMask(d, hn::TestBit(sector, hn::Set(di, 4)));
        const V vt = hn::IfThenElse(b0, v, T), qv = hn::IfThenElse(b0, Q, v);
        const auto coloured = hn::Gt(sat, zero);
        const V R = hn::IfThenElse(coloured, hn::IfThenElse(b2, vt, hn::IfThenElse(b1, P, qv)), v);
        const V G = hn::IfThenElse(coloured, hn::IfThenElse(b2, P, hn::IfThenElse(b1, qv, vt)), v);
        const V B = hn::IfThenElse(coloured, hn::IfThenElse(b2, qv, hn::IfThenElse(b1, vt, P)), v);
        r = Compress(hn::IfThenElse(turned, R, r));
        g = Compress(hn::IfThenElse(turned, G, g));
        b = Compress(hn::IfThenElse(turned, B, b));
        qk::StorePixels(d, a, r, g, b, o);
    };
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N) step(src + 4 * i, mask + i, dst + 4 * i);
    if (i < n) {
        HWY_ALIGN float pad[4 * HWY_MAX_BYTES / sizeof(float)] = {};
        HWY_ALIGN float padMask[HWY_MAX_BYTES / sizeof(float)] = {};
        std::memcpy(pad, src + 4 * i, (n - i) * 4 * sizeof(float));
        std::memcpy(padMask, mask + i, (n - i) * sizeof(float));
        step(pad, padMask, pad);
        std::memcpy(dst + 4 * i, pad, (n - i) * 4 * sizeof(float));
    }
}

// The floats of doubles, as a cast rounds them.
template <class DF32, class V64>
HWY_INLINE void StoreAsFloats(DF32 df, V64 v, float* p) {
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
    // The portable DemoteTo takes a double beyond the floats (an infinity too) to the largest
    // float, where the processor's conversion, as a cast, rounds it: each lane is cast here.
    HWY_ALIGN double l[HWY_MAX_BYTES / sizeof(double)];
    hn::StoreU(v, hn::Rebind<double, DF32>(), l);
    for (std::size_t k = 0; k < hn::Lanes(df); ++k) p[k] = static_cast<float>(l[k]);
#else
    hn::StoreU(hn::DemoteTo(df, v), df, p);
#endif
}

HWY_NOINLINE void CountsToMeans(const int* hi, const int* lo, float* out, std::size_t n, double invk) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<std::int32_t, decltype(dd)> di;
    const hn::Rebind<float, decltype(dd)> df;
    const std::size_t N = hn::Lanes(dd);
    const auto K = hn::Set(dd, invk);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        StoreAsFloats(df, hn::Mul(hn::PromoteTo(dd, hn::Sub(hn::LoadU(di, hi + i), hn::LoadU(di, lo + i))), K), out + i);
    compression::countsToMeansPlain(hi + i, lo + i, out + i, n - i, invk);
}

HWY_NOINLINE void ColumnStep(float* out, double* acc, const float* add, const float* sub, std::size_t n, double invk) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const std::size_t N = hn::Lanes(dd);
    const auto K = hn::Set(dd, invk);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto a = hn::LoadU(dd, acc + i);
        StoreAsFloats(df, hn::Mul(a, K), out + i);
        const auto step = hn::Sub(hn::PromoteTo(dd, hn::LoadU(df, add + i)), hn::PromoteTo(dd, hn::LoadU(df, sub + i)));
        hn::StoreU(hn::Add(a, step), dd, acc + i);
    }
    compression::columnStepPlain(out + i, acc + i, add + i, sub + i, n - i, invk);
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <hwy/targets.h>

#include "kernels/PowPlain.h"

namespace qvlg::passgains {

HWY_EXPORT(PolynomialRuns);

std::size_t polynomialRuns(const float* F, float* L, float* gain, std::size_t count, float exponentScale, One one,
                           bool eightLanes) {
#if HWY_TARGETS & HWY_AVX2
    if (eightLanes && (hwy::SupportedTargets() & HWY_AVX2))
        return N_AVX2::PolynomialRuns(F, L, gain, count, exponentScale, one);
#else
    (void)eightLanes;
#endif
    return HWY_DYNAMIC_DISPATCH(PolynomialRuns)(F, L, gain, count, exponentScale, one);
}

std::size_t polynomialRunsPlain(const float* F, float* L, float* gain, std::size_t count, float exponentScale,
                                One one) {
    const std::size_t end = count - count % 16;
    for (std::size_t at = 0; at < end; at += 8) {
        float g[8];
        bool usable = true;
        for (std::size_t j = 0; j < 8; ++j) {
            const float f = F[at + j];
            const float z = (exponentScale * (f - 1.0f)) * qv::kern::logPositive(f);
            const bool drives = f > std::numeric_limits<float>::min();
            usable = usable && (!drives || (z >= -80.0f && z <= 80.0f));
            g[j] = drives ? qv::kern::expBounded(z) : 1.0f;
        }
        for (std::size_t j = 0; j < 8; ++j) {
            if (usable) {
                L[at + j] *= g[j];
                gain[at + j] *= g[j];
            } else {
                one(F, L, gain, at + j, exponentScale);
            }
        }
    }
    return end;
}

}  // namespace qvlg::passgains

namespace qvlg::compression {

HWY_EXPORT(GainAndClipRow);
HWY_EXPORT(LumaRow);
HWY_EXPORT(RollOffRow);

void lumaRow(const float* src, float* L, std::size_t n) { HWY_DYNAMIC_DISPATCH(LumaRow)(src, L, n); }

void gainAndClipRow(const float* src, float* gainToMask, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(GainAndClipRow)(src, gainToMask, dst, n);
}

void rollOffRow(const float* src, const float* mask, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(RollOffRow)(src, mask, dst, n);
}

HWY_EXPORT(CountsToMeans);
HWY_EXPORT(ColumnStep);

void countsToMeans(const int* hi, const int* lo, float* out, std::size_t n, double invk) {
    if (n) HWY_DYNAMIC_DISPATCH(CountsToMeans)(hi, lo, out, n, invk);
}

void columnStep(float* out, double* acc, const float* add, const float* sub, std::size_t n, double invk) {
    if (n) HWY_DYNAMIC_DISPATCH(ColumnStep)(out, acc, add, sub, n, invk);
}

}  // namespace qvlg::compression
#endif
