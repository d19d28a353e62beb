// The pass gains written once for every vector width: Highway compiles this file once per
// instruction set and polynomialRuns picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVNewHDRCompressionGroup/QVPassGainLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "kernels/PowLanes-inl.h"
#include "layergroups/QVNewHDRCompressionGroup/QVPassGainLanes.h"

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

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <hwy/targets.h>

#include "kernels/PowLanes.h"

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
    using qv::kern::FloatLanes;
    const std::size_t end = count - count % 16;
    for (std::size_t at = 0; at < end; at += 8) {
        float g[8];
        bool usable = true;
        for (std::size_t j = 0; j < 8; ++j) {
            const float f = F[at + j];
            const FloatLanes v = FloatLanes{} + f;
            FloatLanes z, e;
            qv::kern::logPositiveLanes<1>(&v, &z);
            z = (exponentScale * (f - 1.0f)) * z;
            qv::kern::expLanes<1>(&z, &e);
            const bool drives = f > std::numeric_limits<float>::min();
            usable = usable && (!drives || (z[0] >= -80.0f && z[0] <= 80.0f));
            g[j] = drives ? e[0] : 1.0f;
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
#endif
