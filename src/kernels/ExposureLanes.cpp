// The exposure curves' table written once for every vector width: Highway compiles this file once
// per instruction set and splineClampedRow picks the processor's best at run time. Every lane takes
// spline()'s operations in its order (a lane's quotients, products and sums are the bytes the
// one-value form gives).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/ExposureLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/ExposureLanes.h"
#include "kernels/exposure.h"

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

void SplineClampedRow(const CurvePoint* points, const float* x, float* out, std::size_t n) {
    const DF d;
    const std::size_t N = hn::Lanes(d);
    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f);
    HWY_ALIGN float xPad[kMaxLanes], oPad[kMaxLanes];
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t count = std::min(N, n - i);
        const float* xs = x + i;
        float* o = out + i;
        if (count < N) {
            std::memset(xPad, 0, sizeof(xPad));
            std::memcpy(xPad, xs, count * sizeof(float));
            xs = xPad, o = oPad;
        }
        const VF v = hn::LoadU(d, xs);
        VF result = zero;
        for (int k = 0; k < 17; ++k) {
            VF basis = one;
            for (int j = 0; j < 17; ++j) {
                if (j == k) continue;
                basis = hn::Mul(basis, hn::Div(hn::Sub(v, hn::Set(d, points[j].x)), hn::Set(d, points[k].x - points[j].x)));
            }
            result = hn::Add(result, hn::Mul(hn::Set(d, points[k].y), basis));
        }
        // std::clamp(v, 0, 1): v < 0 ? 0 : (1 < v ? 1 : v), a NaN kept.
        hn::StoreU(hn::IfThenElse(hn::Lt(result, zero), zero, hn::IfThenElse(hn::Lt(one, result), one, result)), d, o);
        if (count < N) std::memcpy(out + i, oPad, count * sizeof(float));
    }
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qv::kern {

HWY_EXPORT(SplineClampedRow);

void splineClampedRow(const CurvePoint* points, const float* x, float* out, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(SplineClampedRow)(points, x, out, n);
}

}  // namespace qv::kern
#endif
