// The HSL conversions of the colour effects (QVAdjustmentSupport.h) on a vector of pixels, each
// lane with the one-pixel form's operations in its order (kernels/Lanes-inl.h says what keeps the
// bytes). Included once per target from a file that includes <hwy/foreach_target.h>.

#if defined(QV_LAYERGROUPS_ADJUSTMENT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QV_LAYERGROUPS_ADJUSTMENT_LANES_INL_H_
#undef QV_LAYERGROUPS_ADJUSTMENT_LANES_INL_H_
#else
#define QV_LAYERGROUPS_ADJUSTMENT_LANES_INL_H_
#endif

#include "kernels/Lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::MaxAsStd;
using qv::kern::HWY_NAMESPACE::MinAsStd;

// rgbToHSL<float>. Halving is exact, so l takes a product; s and h divide once each by the
// denominator or numerator their branch picks. Where max == min, h and s are 0.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void RgbToHsl(D d, V r, V g, V b, V& h, V& s, V& l) {
    const V two = hn::Set(d, 2.0f), half = hn::Set(d, 0.5f);
    const V mx = MaxAsStd(r, MaxAsStd(g, b)), mn = MinAsStd(r, MinAsStd(g, b));
    const V sum = hn::Add(mx, mn), diff = hn::Sub(mx, mn);
    l = hn::Mul(sum, half);
    const auto chromatic = hn::Not(hn::Eq(mx, mn));
    s = hn::IfThenElseZero(chromatic, hn::Div(diff, hn::IfThenElse(hn::Lt(l, half), sum, hn::Sub(hn::Sub(two, mx), mn))));
    const auto isR = hn::Eq(r, mx), isG = hn::Eq(g, mx);
    const V q = hn::Div(hn::IfThenElse(isR, hn::Sub(g, b), hn::IfThenElse(isG, hn::Sub(b, r), hn::Sub(r, g))), diff);
    const V offset = hn::IfThenElse(isR, hn::IfThenElseZero(hn::Lt(g, b), hn::Set(d, 6.0f)),
                                    hn::IfThenElse(isG, two, hn::Set(d, 4.0f)));
    h = hn::IfThenElseZero(chromatic, hn::Div(hn::Add(q, offset), hn::Set(d, 6.0f)));
}

// hueToValue<float> of x already within [0, 1] (its wraps do nothing there).
template <class D, class V = hn::Vec<D>>
HWY_INLINE V HueToValueWithin(D d, V p, V q, V x) {
    const V six = hn::Set(d, 6.0f), twoThirds = hn::Set(d, 2.0f / 3.0f);
    const V qp = hn::Sub(q, p);
    const V rising = hn::Add(p, hn::Mul(hn::Mul(qp, six), x));
    const V falling = hn::Add(p, hn::Mul(hn::Mul(qp, hn::Sub(twoThirds, x)), six));
    return hn::IfThenElse(hn::Lt(x, hn::Set(d, 1.0f / 6.0f)), rising,
                          hn::IfThenElse(hn::Lt(x, hn::Set(d, 0.5f)), q, hn::IfThenElse(hn::Lt(x, twoThirds), falling, p)));
}

// hslToRGB<float> of a hue h within [0, 1] and saturation s above 0: R's hue h + 1/3 can only
// pass 1 and B's h - 1/3 only fall below 0, so each takes the one wrap it can need.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void HslToRgb(D d, V h, V s, V l, V& r, V& g, V& b) {
    const V one = hn::Set(d, 1.0f), third = hn::Set(d, 1.0f / 3.0f);
    const V q = hn::IfThenElse(hn::Lt(l, hn::Set(d, 0.5f)), hn::Mul(l, hn::Add(one, s)), hn::Sub(hn::Add(l, s), hn::Mul(l, s)));
    const V p = hn::Sub(hn::Mul(hn::Set(d, 2.0f), l), q);
    V xR = hn::Add(h, third), xB = hn::Sub(h, third);
    xR = hn::IfThenElse(hn::Gt(xR, one), hn::Sub(xR, one), xR);
    xB = hn::IfThenElse(hn::Lt(xB, hn::Zero(d)), hn::Add(xB, one), xB);
    r = HueToValueWithin(d, p, q, xR), g = HueToValueWithin(d, p, q, h), b = HueToValueWithin(d, p, q, xB);
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // QV_LAYERGROUPS_ADJUSTMENT_LANES_INL_H_
