// Top & Bottom Lighting's exposures written once for every vector width: Highway compiles this file
// once per instruction set and each row picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layergroups/QVToolGraduatedNaturalDensityGroup/QVGraduatedLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <algorithm>

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVExposureLanes-inl.h"
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVGraduatedLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace qk = qv::kern::HWY_NAMESPACE;

// Stops at the last whole vector and leaves the remainder untouched: with n = 21 and 8 lanes it
// returns 16, and the caller must finish the other 5 pixels.
std::size_t GraduatedTableRow(const float* table, int entries, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    std::size_t x = 0;
    for (; x + N <= n; x += N) {
        V a, ch[3];
        qk::LoadPixels(d, src + 4 * x, a, ch[0], ch[1], ch[2]);
        // The factor is already worked into the table, so one lookup a colour is enough, against
        // the two that the other rows need.
        for (V& c : ch) c = hn::GatherIndex(d, table, ExposureInputIndex(d, c, 0.9f, 0.5f, entries));
        qk::StorePixels(d, a, ch[0], ch[1], ch[2], dst + 4 * x);
    }
    return x;
}

// A chunk of vectors first reads V for every colour, then the results: the reads of either table
// then do not wait on each other.
std::size_t GraduatedExposeRow(const float* Vt, const float* outputs, int entries, float factor, const float* src,
                               float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    using VI = hn::Vec<hn::RebindToSigned<decltype(d)>>;
    const std::size_t N = hn::Lanes(d), m = n / N;
    const V f = hn::Set(d, factor);
    // A chunk covers 128 pixels, for example 16 vectors of 8 lanes. The lower limit of 1 keeps the
    // arrays from having size zero should a vector hold more than 128 lanes.
    constexpr std::size_t kChunk = std::max<std::size_t>(1, 128 / hn::MaxLanes(decltype(d)()));
    V alpha[kChunk];
    VI at[kChunk][3];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        // The last chunk may be short: with m = 20 and chunks of 16, the second one covers 4
        // vectors.
        const std::size_t k1 = std::min(m, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            V ch[3];
            qk::LoadPixels(d, src + k * 4 * N, alpha[k - k0], ch[0], ch[1], ch[2]);
            for (int c = 0; c < 3; ++c)
                at[k - k0][c] = ExposureOutputIndex(d, Vt, ExposureInputIndex(d, ch[c], 0.9f, 0.5f, entries), f, entries);
        }
        // A was kept from the first pass, so src is not read again here. Each chunk's source
        // pixels have all been read before any of its results are stored.
        for (std::size_t k = k0; k < k1; ++k)
            qk::StorePixels(d, alpha[k - k0], hn::GatherIndex(d, outputs, at[k - k0][0]),
                            hn::GatherIndex(d, outputs, at[k - k0][1]), hn::GatherIndex(d, outputs, at[k - k0][2]),
                            dst + k * 4 * N);
    }
    return m * N;
}

// The weights and factors lane by lane, blendFunction's branches as selections.
std::size_t GraduatedRampRow(const GraduatedRamp& row, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), zero = hn::Zero(d);
    // Adding half of oH moves the origin to the middle: along + across = -25 with oH = 100 gives
    // position 0.25, and a sum of 0 gives 0.5.
    const V oHalf = hn::Set(d, row.oH * 0.5f), height = hn::Set(d, row.oH), across = hn::Set(d, row.across);
    const V lineS = hn::Set(d, row.s), width = hn::Set(d, row.b);
    const V lower = hn::Set(d, row.s - row.b / 2.0f), upper = hn::Set(d, row.s + row.b / 2.0f);
    const V fTop = hn::Set(d, row.fT), fBottom = hn::Set(d, row.fB);
    // A ramp this narrow is treated as a hard edge, which avoids dividing by a width of zero or
    // nearly zero.
    const bool step = row.b < 0.00001f;
    std::size_t x = 0;
    for (; x + N <= n; x += N) {
        const V p = hn::Div(hn::Add(hn::Add(hn::LoadU(d, row.along + x), across), oHalf), height);
        V w;
        if (step) {
            // Positions before the line get weight 1; the line itself and everything after it get
            // 0.
            w = hn::IfThenElseZero(hn::Lt(p, lineS), one);
        } else {
            // With s = 0.5 and b = 0.4 the ramp falls from 1 at 0.3 to 0 at 0.7, and position 0.4
            // gives 0.1 / 0.4 + 0.5 = 0.75.
            const V ramp = qk::Clamp01(d, hn::Add(hn::Div(hn::Sub(lineS, p), width), half));
            w = hn::IfThenElse(hn::Lt(p, lower), one, hn::IfThenElse(hn::Gt(p, upper), zero, ramp));
        }
        // Weight 1 takes the top factor and weight 0 the bottom one. With w = 0.75, fT = 1.2 and
        // fB = 0.8 the factor is 0.9 + 0.2 = 1.1.
        const V ef = hn::Add(hn::Mul(w, fTop), hn::Mul(hn::Sub(one, w), fBottom));
        V a, ch[3];
        qk::LoadPixels(d, src + 4 * x, a, ch[0], ch[1], ch[2]);
        for (V& c : ch) {
            // The factor differs from lane to lane here, so a table of finished results for one
            // factor cannot be used and each colour goes through V and then outputs.
            const auto t = ExposureInputIndex(d, c, 0.9f, 0.5f, row.entries);
            c = hn::GatherIndex(d, row.outputs, ExposureOutputIndex(d, row.V, t, ef, row.entries));
        }
        qk::StorePixels(d, a, ch[0], ch[1], ch[2], dst + 4 * x);
    }
    return x;
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qvlg {

HWY_EXPORT(GraduatedTableRow);
HWY_EXPORT(GraduatedExposeRow);
HWY_EXPORT(GraduatedRampRow);

// The returned count depends on the vector width chosen at run time, so callers must use it and
// not assume a fixed multiple.
std::size_t graduatedTableRow(const float* table, int entries, const float* src, float* dst, std::size_t n) {
    return HWY_DYNAMIC_DISPATCH(GraduatedTableRow)(table, entries, src, dst, n);
}

std::size_t graduatedExposeRow(const float* V, const float* outputs, int entries, float factor, const float* src,
                               float* dst, std::size_t n) {
    return HWY_DYNAMIC_DISPATCH(GraduatedExposeRow)(V, outputs, entries, factor, src, dst, n);
}

std::size_t graduatedRampRow(const GraduatedRamp& ramp, const float* src, float* dst, std::size_t n) {
    return HWY_DYNAMIC_DISPATCH(GraduatedRampRow)(ramp, src, dst, n);
}

}  // namespace qvlg
#endif
