// CExposure::apply's table reads (kernels/exposure.h) on a vector of values, each lane with the
// one-value form's operations. Included once per target from a file that includes
// <hwy/foreach_target.h>.

#if defined(QV_LAYERGROUPS_EXPOSURE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QV_LAYERGROUPS_EXPOSURE_LANES_INL_H_
#undef QV_LAYERGROUPS_EXPOSURE_LANES_INL_H_
#else
#define QV_LAYERGROUPS_EXPOSURE_LANES_INL_H_
#endif

#include "kernels/Lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// CExposure::tableIndex of x over a table of n entries: x <= 0 and NaN give 0, the top is n - 1,
// the rest truncated.
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> ExposureTableIndex(D d, V x, int n) {
    using qv::kern::HWY_NAMESPACE::MaxAsStd;
    using qv::kern::HWY_NAMESPACE::MinAsStd;
    return hn::ConvertTo(hn::RebindToSigned<D>(), MinAsStd(hn::Set(d, static_cast<float>(n - 1)), MaxAsStd(hn::Zero(d), x)));
}

// The index of a value on the curve's input axis: ((value - offset) * scale + offset) in 65535 steps.
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> ExposureInputIndex(D d, V value, float scale, float offset, int n) {
    const V off = hn::Set(d, offset);
    return ExposureTableIndex(d, hn::Mul(hn::Add(hn::Mul(hn::Sub(value, off), hn::Set(d, scale)), off), hn::Set(d, 65535.0f)), n);
}

// The index of the exposed value: the inverse curve V at t times the factor, in 65535 steps.
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> ExposureOutputIndex(D d, const float* inverse, hn::Vec<hn::RebindToSigned<D>> t,
                                                              V factor, int n) {
    return ExposureTableIndex(d, hn::Mul(hn::Mul(factor, hn::GatherIndex(d, inverse, t)), hn::Set(d, 65535.0f)), n);
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // QV_LAYERGROUPS_EXPOSURE_LANES_INL_H_
