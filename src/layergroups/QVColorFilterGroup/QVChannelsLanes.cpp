// The colour filter's mix written once for every vector width: Highway compiles this file once
// per instruction set and channelsRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVColorFilterGroup/QVChannelsLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentLanes-inl.h"
#include "layergroups/QVColorFilterGroup/QVChannelsLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;
using qv::kern::HWY_NAMESPACE::MaxAsStd;
using qv::kern::HWY_NAMESPACE::MinAsStd;

// x = 6 double(h), exact in double, as the one-pixel form takes it: i its integer part (h is
// within [0, 1]) and f = float(x - i).
template <class D, class V = hn::Vec<D>, class VI = hn::Vec<hn::RebindToSigned<D>>>
HWY_INLINE void BandPosition(D d, V h, V& f, VI& i) {
    const hn::RebindToSigned<D> di;
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, D> dd;
    const auto x = hn::Mul(hn::Set(dd, 6.0), hn::PromoteTo(dd, h)), whole = hn::Trunc(x);
    f = hn::DemoteTo(d, hn::Sub(x, whole));
    i = hn::ConvertTo(di, hn::DemoteTo(d, whole));
#else
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto six = hn::Set(dd, 6.0);
    const auto xLo = hn::Mul(six, hn::PromoteTo(dd, hn::LowerHalf(dh, h)));
    const auto xHi = hn::Mul(six, hn::PromoteTo(dd, hn::UpperHalf(dh, h)));
    const auto wLo = hn::Trunc(xLo), wHi = hn::Trunc(xHi);
    f = hn::Combine(d, hn::DemoteTo(dh, hn::Sub(xHi, wHi)), hn::DemoteTo(dh, hn::Sub(xLo, wLo)));
    // The whole part (0 .. 6) lands in the low bits of its sum with 2^23, exactly.
    const V magic = hn::Set(d, 8388608.0f);
    const V shifted = hn::Add(hn::Combine(d, hn::DemoteTo(dh, wHi), hn::DemoteTo(dh, wLo)), magic);
    i = hn::Sub(hn::BitCast(di, shifted), hn::BitCast(di, magic));
#endif
}

// float(double(a) - k * double(b)) lane by lane.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V SubtractScaledInDouble(D d, V a, double k, V b) {
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, D> dd;
    return hn::DemoteTo(d, hn::Sub(hn::PromoteTo(dd, a), hn::Mul(hn::Set(dd, k), hn::PromoteTo(dd, b))));
#else
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto kk = hn::Set(dd, k);
    const auto lo = hn::Sub(hn::PromoteTo(dd, hn::LowerHalf(dh, a)), hn::Mul(kk, hn::PromoteTo(dd, hn::LowerHalf(dh, b))));
    const auto hi = hn::Sub(hn::PromoteTo(dd, hn::UpperHalf(dh, a)), hn::Mul(kk, hn::PromoteTo(dd, hn::UpperHalf(dh, b))));
    return hn::Combine(d, hn::DemoteTo(dh, hi), hn::DemoteTo(dh, lo));
#endif
}

// channelsPixel lane by lane, its branches as selections. Clamped channels always give a finite
// HSL, so the one-pixel form's check for one never fires here.
void ChannelsRow(const ChannelsTables& t, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    using V = hn::Vec<decltype(d)>;
    constexpr int N = CExposure::N;
    // Each of the bands' columns, a lane to a band.
    constexpr std::size_t kColumn = HWY_MAX(8, HWY_MAX_BYTES / sizeof(float));
    HWY_ALIGN float column[4][kColumn] = {};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 7; ++k) column[c][k] = t.bands[k][c];
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    // Eight lanes or more hold all seven bands: a lookup within the register.
    const V columns[4] = {hn::Load(d, column[0]), hn::Load(d, column[1]), hn::Load(d, column[2]), hn::Load(d, column[3])};
    auto band = [&](int c, const auto& at) { return hn::TableLookupLanes(columns[c], at); };
    auto bandIndices = [&](const auto& row) { return hn::IndicesFromVec(d, row); };
#else
    auto band = [&](int c, const auto& row) { return hn::GatherIndex(d, column[c], row); };
    auto bandIndices = [&](const auto& row) { return row; };
#endif
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), two = hn::Set(d, 2.0f), zero = hn::Zero(d);
    const V full = hn::Set(d, 65535.0f), top = hn::Set(d, static_cast<float>(N - 1));
    const V wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    auto luma = [&](V r, V g, V b) { return hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b)); };
    // CExposure::tableIndex: truncated, NaN and below 0 to 0, at most N - 1. The clamped value's
    // integer part lands in the low bits of its sum with 2^23, exactly.
    const V magic = hn::Set(d, 8388608.0f);
    auto tableIndex = [&](V x) {
        return hn::Sub(hn::BitCast(di, hn::Add(hn::Trunc(MinAsStd(top, MaxAsStd(zero, x))), magic)), hn::BitCast(di, magic));
    };
    auto times = [&](float k, V x) { return hn::Mul(hn::Set(d, k), x); };
    // A chunk of vectors first works out every pixel up to its luma's exposure read, then makes
    // all those reads and finishes the pixels: the reads then do not wait on the inverse curve's.
    constexpr std::size_t kChunk = 8;
    V alpha[kChunk], cb[kChunk], cr[kChunk], fs[kChunk];
    hn::Vec<decltype(di)> at[kChunk];
    qv::kern::HWY_NAMESPACE::ForEachPixelVectorInTwoSteps<kChunk>(
        d, src, dst, n,
        [&](std::size_t k, V a, V r, V g, V b) {
            r = Clamp01(d, r), g = Clamp01(d, g), b = Clamp01(d, b);
            V h, s, l;
            RgbToHsl(d, r, g, b, h, s, l);
            V f;
            hn::Vec<decltype(di)> i;
            BandPosition(d, h, f, i);
            const auto row = bandIndices(hn::Min(hn::Max(i, hn::Zero(di)), hn::Set(di, 6)));
            const V F = hn::Add(band(0, row), hn::Mul(band(1, row), f));
            fs[k] = hn::Add(band(2, row), hn::Mul(band(3, row), f));
            const V away = hn::Abs(hn::Sub(half, l));
            const V E = hn::Add(one, hn::Mul(hn::Mul(hn::Mul(s, hn::Set(d, 0.2f)), hn::Sub(F, one)), hn::Sub(one, hn::Mul(two, away))));
            const V Y = luma(r, g, b);
            cb[k] = hn::Add(hn::Sub(times(-0.1687f, r), times(0.3313f, g)), hn::Mul(half, b));
            cr[k] = hn::Sub(hn::Sub(hn::Mul(half, r), times(0.4187f, g)), times(0.0813f, b));
            // CExposure::apply at scale 0.8 below a factor of one, else 1, its last step read from
            // the outputs at that scale.
            const auto below = hn::Lt(E, one);
            const V scale = hn::IfThenElse(below, hn::Set(d, 0.8f), one);
            const auto t0 = tableIndex(hn::Mul(hn::Add(hn::Mul(hn::Sub(Y, half), scale), half), full));
            const V u = hn::Mul(hn::Mul(E, E), hn::GatherIndex(d, t.V, t0));
            at[k] = hn::Add(tableIndex(hn::Mul(u, full)), hn::IfThenZeroElse(hn::RebindMask(di, below), hn::Set(di, N)));
            alpha[k] = a;
        },
        [&](std::size_t k, V& a, V& r, V& g, V& b) {
            const V Yp = hn::GatherIndex(d, t.outputs, at[k]);
            const V Cb = cb[k], Cr = cr[k];
            const V R1 = hn::Add(Yp, times(1.402f, Cr));
            const V G1 = hn::Sub(hn::Sub(Yp, times(0.34414f, Cb)), times(0.71414f, Cr));
            const V B1 = hn::Add(Yp, times(1.772f, Cb));
            const V Y2 = luma(R1, G1, B1);
            const V Cb2 = hn::Mul(times(0.565f, hn::Sub(B1, Y2)), fs[k]);
            const V Cr2 = hn::Mul(times(0.713f, hn::Sub(R1, Y2)), fs[k]);
            a = alpha[k];
            r = Clamp01(d, hn::Add(Y2, times(1.403f, Cr2)));
            g = Clamp01(d, SubtractScaledInDouble(d, hn::Sub(Y2, times(0.344f, Cb2)), 0.714, Cr2));
            b = Clamp01(d, hn::Add(Y2, times(1.77f, Cb2)));
        });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cmath>
#include <vector>

#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

HWY_EXPORT(ChannelsRow);

namespace {

// CExposure::apply's last step, (C[j] - 0.5) / scale + 0.5, for every entry j of the darkness
// curve at scale 0.8, then at scale 1: a pixel reads it instead of dividing.
const float* channelsOutputs() {
    static const std::vector<float> both = [] {
        const float* C = exposureCurveDarkness().curve().data();
        std::vector<float> v;
        v.reserve(2 * CExposure::N);
        for (float scale : {0.8f, 1.0f})
            for (int j = 0; j < CExposure::N; ++j) v.push_back((C[j] - 0.5f) / scale + 0.5f);
        return v;
    }();
    return both.data();
}

}  // namespace

ChannelsTables channelsTables(const float luminance[6], const float saturation[6]) {
    ChannelsTables t{};
    for (int i = 0; i < 7; ++i) {
        const int j = i < 6 ? i + 1 : 6;
        const float Li = luminance[i % 6], Lj = luminance[j % 6], Si = saturation[i % 6], Sj = saturation[j % 6];
        t.bands[i][0] = Li, t.bands[i][1] = Lj - Li, t.bands[i][2] = Si, t.bands[i][3] = Sj - Si;
    }
    t.V = exposureCurveDarkness().inverse().data();
    t.outputs = channelsOutputs();
    return t;
}

void channelsRow(const ChannelsTables& t, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ChannelsRow)(t, src, dst, n);
}

void channelsPixel(const ChannelsTables& t, const float* s, float* d) {
    const float r = clamp01(s[1]), g = clamp01(s[2]), b = clamp01(s[3]);
    d[0] = s[0];
    const HSLT<float> c = rgbToHSL(r, g, b);
    float R1 = r, G1 = g, B1 = b, Fs = 1.0f;
    if (std::isfinite(c.h) && std::isfinite(c.s) && std::isfinite(c.l)) {
        const double x = 6.0 * static_cast<double>(c.h);
        int i = static_cast<int>(x);
        i = i < 0 ? 0 : (i > 6 ? 6 : i);
        const float f = static_cast<float>(x - i);
        const float* band = t.bands[i];
        const float F = band[0] + band[1] * f;
        const float E = 1.0f + c.s * 0.2f * (F - 1.0f) * (1.0f - 2.0f * std::fabs(0.5f - c.l));
        const float Y = luma(r, g, b);
        const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
        const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
        const float Yp = apply_exposure(Y, E * E, E < 1.0f ? 0.8f : 1.0f, 0.5f);
        R1 = Yp + 1.402f * Cr, G1 = Yp - 0.34414f * Cb - 0.71414f * Cr, B1 = Yp + 1.772f * Cb;
        Fs = band[2] + band[3] * f;
    }
    const float Y2 = luma(R1, G1, B1);
    const float Cb2 = 0.565f * (B1 - Y2) * Fs, Cr2 = 0.713f * (R1 - Y2) * Fs;
    d[1] = clamp01(Y2 + 1.403f * Cr2);
    d[2] = clamp01(static_cast<float>(static_cast<double>(Y2 - 0.344f * Cb2) - 0.714 * static_cast<double>(Cr2)));
    d[3] = clamp01(Y2 + 1.77f * Cb2);
}

}  // namespace qvlg
#endif
