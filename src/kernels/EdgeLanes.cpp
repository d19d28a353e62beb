// The edge mask's row steps written once for every vector width: Highway compiles this file once
// per instruction set and each row form picks the processor's best at run time. Every lane takes
// the one-value form's operations in its order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/EdgeLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/EdgeLanes.h"
#include "kernels/Lanes-inl.h"
#include "kernels/exposure.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

// scharrAt's sums at d = 1, lane by lane in its order, then clamp01(sqrt(gx^2 + gy^2) * 10). The
// last pixels short of a vector go through the same operations in padded copies of the three rows.
void ScharrMagnitudeInside(const float* rt, const float* rc, const float* rb, std::size_t w, float f, float* out) {
    if (w < 3) return;
    const DF d;
    const std::size_t N = hn::Lanes(d), last = w - 1;
    const VF f3 = hn::Set(d, 3.0f * f), f10 = hn::Set(d, 10.0f * f), ninth = hn::Set(d, 1.0f / 9.0f);
    const VF ten = hn::Set(d, 10.0f);
    HWY_ALIGN float tPad[kMaxLanes + 2], cPad[kMaxLanes + 2], bPad[kMaxLanes + 2], oPad[kMaxLanes];
    for (std::size_t x = 1; x < last; x += N) {
        const std::size_t count = std::min(N, last - x);
        // The pixels before x, at x and after it in each row.
        const float *t = rt + x, *c = rc + x, *b = rb + x;
        float* o = out + x;
        if (count < N) {
            std::memset(tPad, 0, sizeof(tPad)), std::memset(cPad, 0, sizeof(cPad)), std::memset(bPad, 0, sizeof(bPad));
            std::memcpy(tPad, t - 1, (count + 2) * sizeof(float));
            std::memcpy(cPad, c - 1, (count + 2) * sizeof(float));
            std::memcpy(bPad, b - 1, (count + 2) * sizeof(float));
            t = tPad + 1, c = cPad + 1, b = bPad + 1, o = oPad;
        }
        const VF nw = hn::LoadU(d, t - 1), n = hn::LoadU(d, t), ne = hn::LoadU(d, t + 1);
        const VF wv = hn::LoadU(d, c - 1), ev = hn::LoadU(d, c + 1);
        const VF sw = hn::LoadU(d, b - 1), s = hn::LoadU(d, b), se = hn::LoadU(d, b + 1);
        VF gx = hn::Sub(hn::Mul(f3, nw), hn::Mul(f3, ne));
        gx = hn::Add(gx, hn::Mul(f10, wv));
        gx = hn::Sub(gx, hn::Mul(f10, ev));
        gx = hn::Add(gx, hn::Mul(f3, sw));
        gx = hn::Mul(hn::Sub(gx, hn::Mul(f3, se)), ninth);
        VF gy = hn::Add(hn::Mul(f3, nw), hn::Mul(f10, n));
        gy = hn::Add(gy, hn::Mul(f3, ne));
        gy = hn::Sub(gy, hn::Mul(f3, sw));
        gy = hn::Sub(gy, hn::Mul(f10, s));
        gy = hn::Mul(hn::Sub(gy, hn::Mul(f3, se)), ninth);
        hn::StoreU(Clamp01(d, hn::Mul(hn::Sqrt(hn::Add(hn::Mul(gx, gx), hn::Mul(gy, gy))), ten)), d, o);
        if (count < N) std::memcpy(out + x, oPad, count * sizeof(float));
    }
}

// CExposure::apply lane by lane, then clamp01; the table reads are gathers.
void ExposureClampedRow(const CExposure& curve, float* row, std::size_t n, float factor, float scale, float offset) {
    const DF d;
    const hn::RebindToSigned<DF> di;
    const std::size_t N = hn::Lanes(d);
    const VF off = hn::Set(d, offset), sc = hn::Set(d, scale), full = hn::Set(d, 65535.0f), K = hn::Set(d, factor);
    const VF top = hn::Set(d, static_cast<float>(CExposure::N - 1));
    const float* V = curve.inverse().data();
    const float* C = curve.curve().data();
    // CExposure::tableIndex: truncated, the top from N - 1 on, 0 for NaN and x <= 0. NaN and the lanes past
    // the top go to 0 before the conversion, which is undefined for them on the portable target.
    const auto index = [&](VF scaled) {
        const auto low = hn::Not(hn::Gt(scaled, hn::Zero(d))), high = hn::Ge(scaled, top);
        const auto whole = hn::ConvertTo(di, hn::IfThenZeroElse(hn::Or(low, high), scaled));
        return hn::IfThenElse(hn::RebindMask(di, high), hn::Set(di, CExposure::N - 1), whole);
    };
    HWY_ALIGN float pad[kMaxLanes];
    for (std::size_t x = 0; x < n; x += N) {
        const std::size_t count = std::min(N, n - x);
        float* p = row + x;
        if (count < N) {
            std::memset(pad, 0, sizeof(pad));
            std::memcpy(pad, p, count * sizeof(float));
            p = pad;
        }
        const VF value = hn::LoadU(d, p);
        const VF v = hn::GatherIndex(d, V, index(hn::Mul(hn::Add(hn::Mul(hn::Sub(value, off), sc), off), full)));
        const VF c = hn::GatherIndex(d, C, index(hn::Mul(hn::Mul(K, v), full)));
        hn::StoreU(Clamp01(d, hn::Add(hn::Div(hn::Sub(c, off), sc), off)), d, p);
        if (count < N) std::memcpy(row + x, pad, count * sizeof(float));
    }
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qv::kern {

HWY_EXPORT(ScharrMagnitudeInside);
HWY_EXPORT(ExposureClampedRow);

void scharrMagnitudeInside(const float* rt, const float* rc, const float* rb, std::size_t w, float f, float* out) {
    HWY_DYNAMIC_DISPATCH(ScharrMagnitudeInside)(rt, rc, rb, w, f, out);
}

void exposureClampedRow(const CExposure& curve, float* row, std::size_t n, float factor, float scale, float offset) {
    HWY_DYNAMIC_DISPATCH(ExposureClampedRow)(curve, row, n, factor, scale, offset);
}

}  // namespace qv::kern
#endif
