// The polynomial logarithm and exponential of kernels/PowPlain.h written once for every vector
// width, op by op, so that each lane gives the bytes of the one-value form (Lanes-inl.h
// says what keeps them). Included once per target from a file that includes
// <hwy/foreach_target.h>.

#if defined(QV_KERNELS_POW_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QV_KERNELS_POW_LANES_INL_H_
#undef QV_KERNELS_POW_LANES_INL_H_
#else
#define QV_KERNELS_POW_LANES_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace qv::kern::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// logPositive (kernels/PowPlain.h) op by op, on N vectors step by step so that the chains of
// one fill the waits of another.
template <int N, class V>
HWY_INLINE void LogPositive(const V* x, V* out) {
    const hn::DFromV<V> d;
    const hn::RebindToSigned<decltype(d)> di;
    const V one = hn::Set(d, 1.0f);
    V e[N], m[N], z[N], y[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const auto bits = hn::BitCast(di, x[k]);
        e[k] = hn::ConvertTo(d, hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 126)));
        m[k] = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(di, 0x007fffff)), hn::Set(di, 0x3f000000)));
        const auto low = hn::Lt(m[k], hn::Set(d, 0.707106781186547524f));
        e[k] = hn::Sub(e[k], hn::IfThenElseZero(low, one));
        m[k] = hn::Sub(hn::Add(m[k], hn::IfThenElseZero(low, m[k])), one);
        z[k] = hn::Mul(m[k], m[k]);
        y[k] = hn::Set(d, 7.0376836292e-2f);
    }
#pragma GCC unroll 8
    for (float c : {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                    2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f}) {
        const V cv = hn::Set(d, c);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) y[k] = hn::Add(hn::Mul(y[k], m[k]), cv);
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        y[k] = hn::Mul(hn::Mul(y[k], m[k]), z[k]);
        y[k] = hn::Add(y[k], hn::Mul(e[k], hn::Set(d, -2.12194440e-4f)));
        y[k] = hn::Sub(y[k], hn::Mul(z[k], hn::Set(d, 0.5f)));
        out[k] = hn::Add(hn::Add(m[k], y[k]), hn::Mul(e[k], hn::Set(d, 0.693359375f)));
    }
}

// expBounded (kernels/PowPlain.h) op by op: lanes outside [-80, 80], NaN included, taken as 0.
template <int N, class V>
HWY_INLINE void Exp(const V* in, V* out) {
    const hn::DFromV<V> d;
    const hn::RebindToSigned<decltype(d)> di;
    const V one = hn::Set(d, 1.0f);
    V x[N], n[N], z[N], y[N];
    hn::Vec<decltype(di)> whole[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        x[k] = hn::IfThenElseZero(hn::And(hn::Ge(in[k], hn::Set(d, -80.0f)), hn::Le(in[k], hn::Set(d, 80.0f))), in[k]);
        n[k] = hn::Add(hn::Mul(x[k], hn::Set(d, 1.44269504088896341f)), hn::Set(d, 0.5f));
        const auto ti = hn::ConvertTo(di, n[k]);
        const V t = hn::ConvertTo(d, ti);
        const auto above = hn::Gt(t, n[k]);
        n[k] = hn::Sub(t, hn::IfThenElseZero(above, one));  // floor
        // The floor's whole value without a second conversion: t is a whole number, so is t - 1.
        whole[k] = hn::Sub(ti, hn::IfThenElseZero(hn::RebindMask(di, above), hn::Set(di, 1)));
        x[k] = hn::Sub(x[k], hn::Mul(n[k], hn::Set(d, 0.693359375f)));
        x[k] = hn::Sub(x[k], hn::Mul(n[k], hn::Set(d, -2.12194440e-4f)));
        z[k] = hn::Mul(x[k], x[k]);
        y[k] = hn::Set(d, 1.9875691500e-4f);
    }
#pragma GCC unroll 8
    for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f}) {
        const V cv = hn::Set(d, c);
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) y[k] = hn::Add(hn::Mul(y[k], x[k]), cv);
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k)
        out[k] = hn::Mul(hn::Add(hn::Add(hn::Mul(y[k], z[k]), x[k]), one),
                         hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(whole[k], hn::Set(di, 127)))));
}

}  // namespace qv::kern::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // QV_KERNELS_POW_LANES_INL_H_
