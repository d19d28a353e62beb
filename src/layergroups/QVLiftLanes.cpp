// The brightness lift's per-pixel steps written once for every vector width: Highway compiles this
// file once per instruction set and each row function picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
// The path foreach_target.h includes again for each further target: it must name this very file
// and be set before that include.
#define HWY_TARGET_INCLUDE "layergroups/QVLiftLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <cstring>

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVLiftLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlegacy::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace qk = qv::kern::HWY_NAMESPACE;

// The smallest positive normal float (qvlg::kMinNormal).
constexpr float kTiny = 1.17549435e-38f;

// Undoes itself: applied once after loading and once more before storing, it brings inverted
// values back to picture values. As a template parameter the choice costs no branch per pixel.
template <bool kInvert, class D, class V = hn::Vec<D>>
HWY_INLINE V Working(D d, V x) {
    return kInvert ? hn::Sub(hn::Set(d, 1.0f), x) : x;
}

// liftLumaPixel lane by lane over m whole vectors of pixels.
template <bool kInvert, class D>
HWY_INLINE void LumaVectors(D d, const float* src, float* out, std::size_t m, float o) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    const V off = hn::Set(d, o), wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    for (std::size_t k = 0; k < m; ++k) {
        V a, r, g, b;
        qk::LoadPixels(d, src + 4 * N * k, a, r, g, b);
        // Inversion comes before the shift; LiftVectors undoes the two in reverse order. With o =
        // -0.25 an inverted 0.5 becomes 0.5 + 0.25 = 0.75.
        r = hn::Sub(Working<kInvert>(d, r), off), g = hn::Sub(Working<kInvert>(d, g), off);
        b = hn::Sub(Working<kInvert>(d, b), off);
        hn::StoreU(hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b)), d, out + N * k);
    }
}

// The row's whole vectors, then the pixels short of one through the same operations in a padded copy.
template <bool kInvert>
void LumaRowOf(const float* src, float* out, std::size_t n, float o) {
    const hn::ScalableTag<float> d;
    // For n = 19 and N = 8: m = 2 whole vectors, done = 16 pixels, rest = 3.
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    LumaVectors<kInvert>(d, src, out, m, o);
    if (rest == 0) return;
    // Sized for the widest vector of the target, with four floats a pixel in the source copy. The
    // zeros give the lanes past the last pixel defined input, and copying back only `rest` lumas
    // keeps writes inside the caller's row.
    HWY_ALIGN float from[4 * HWY_MAX_BYTES / sizeof(float)] = {}, to[HWY_MAX_BYTES / sizeof(float)];
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    LumaVectors<kInvert>(d, from, to, 1, o);
    std::memcpy(out + done, to, rest * sizeof(float));
}

void LiftLumaRow(const float* src, float* out, std::size_t n, float o, bool invert) {
    if (invert) LumaRowOf<true>(src, out, n, o);
    else LumaRowOf<false>(src, out, n, o);
}

// A not-number luma fails the comparison and gives 0, like a luma at or below the threshold.
void LiftDriveRow(const float* lumas, const float* filtered, float* out, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto tiny = hn::Set(d, kTiny);
    std::size_t k = 0;
    for (; k + N <= n; k += N)
        hn::StoreU(hn::IfThenElseZero(hn::Gt(hn::LoadU(d, lumas + k), tiny), hn::LoadU(d, filtered + k)), d, out + k);
    // The tail needs no padded copy: each value is only selected, never computed, so the scalar
    // form gives the same bits.
    for (; k < n; ++k) out[k] = lumas[k] > kTiny ? filtered[k] : 0.0f;
}

// liftPixel lane by lane over m whole vectors of pixels, its branches as selections; dst's A stays.
template <bool kInvert, bool kTowards, class D>
HWY_INLINE void LiftVectors(D d, const float* src, float* dst, const float* filtered, const float* gains, std::size_t m,
                            float o) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f), off = hn::Set(d, o), tiny = hn::Set(d, kTiny);
    const auto c = [&](float k) { return hn::Set(d, k); };
    for (std::size_t k = 0; k < m; ++k) {
        V a, r, g, b;
        qk::LoadPixels(d, src + 4 * N * k, a, r, g, b);
        // The store below writes whole pixels, so A must come from dst to survive it; the colours
        // loaded with it are dropped. In place, the first load already has that A.
        if (dst != src) {
            V x1, x2, x3;
            qk::LoadPixels(d, dst + 4 * N * k, a, x1, x2, x3);
        }
        r = hn::Sub(Working<kInvert>(d, r), off), g = hn::Sub(Working<kInvert>(d, g), off);
        b = hn::Sub(Working<kInvert>(d, b), off);
        const V f = hn::LoadU(d, filtered + N * k);
        // False for a not-number as well, so such a pixel keeps its own colours.
        const auto use = hn::Gt(f, tiny);
        // Skipping a vector no lane of which is lifted changes nothing but the time.
        if (!hn::AllFalse(d, use)) {
            const V gain = hn::LoadU(d, gains + N * k);
            V r2, g2, b2;
            if (kInvert) {
                // Y, Cb and Cr are all taken from the unlifted colours. The separate products and
                // sums follow the order in liftPixel; a fused or regrouped form would round
                // differently and break the match between the two.
                const V Y = hn::Add(hn::Add(hn::Mul(c(0.299f), r), hn::Mul(c(0.587f), g)), hn::Mul(c(0.114f), b));
                const V Cb = hn::Add(hn::Sub(hn::Mul(c(-0.1687f), r), hn::Mul(c(0.3313f), g)), hn::Mul(c(0.5f), b));
                const V Cr = hn::Sub(hn::Sub(hn::Mul(c(0.5f), r), hn::Mul(c(0.4187f), g)), hn::Mul(c(0.0813f), b));
                // Scaling Y alone leaves the colour differences as they were. A working grey of
                // 0.5 has Cb = Cr = 0, so a gain of 1.2 makes it 0.6; with o = 0 the picture value
                // goes from 0.5 down to 0.4.
                const V Ym = hn::Mul(Y, gain);
                r2 = hn::Add(Ym, hn::Mul(c(1.402f), Cr));
                g2 = hn::Sub(hn::Sub(Ym, hn::Mul(c(0.34414f), Cb)), hn::Mul(c(0.71414f), Cr));
                b2 = hn::Add(Ym, hn::Mul(c(1.772f), Cb));
            } else {
                // Towards the filter the gain fades to 1 as f nears 1: a gain of 1.5 gives 1.3 at
                // f = 0.4 and 1 at f = 1.
                const V s = kTowards ? hn::Add(gain, hn::Mul(f, hn::Sub(one, gain))) : gain;
                r2 = hn::Mul(r, s), g2 = hn::Mul(g, s), b2 = hn::Mul(b, s);
            }
            r = hn::IfThenElse(use, r2, r), g = hn::IfThenElse(use, g2, g), b = hn::IfThenElse(use, b2, b);
        }
        // The clamp acts on working values, before the inversion is undone, so a value clamped to
        // 0 is stored as 1 when inverted. Pixels that were not lifted are clamped too.
        qk::StorePixels(d, a, Working<kInvert>(d, qk::Clamp01(d, hn::Add(r, off))),
                        Working<kInvert>(d, qk::Clamp01(d, hn::Add(g, off))),
                        Working<kInvert>(d, qk::Clamp01(d, hn::Add(b, off))), dst + 4 * N * k);
    }
}

template <bool kInvert, bool kTowards>
void LiftRowOf(const float* src, float* dst, const float* filtered, const float* gains, std::size_t n, float o) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    LiftVectors<kInvert, kTowards>(d, src, dst, filtered, gains, m, o);
    if (rest == 0) return;
    constexpr std::size_t kMax = HWY_MAX_BYTES / sizeof(float);
    // Zeros in f past the last pixel fail the lift test, so the padding lanes never cause a vector
    // to be lifted.
    HWY_ALIGN float from[4 * kMax] = {}, to[4 * kMax] = {}, f[kMax] = {}, gain[kMax] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    // LiftVectors reads A from its destination, so the copy must hold dst's pixels first. In place
    // this still works: the whole vectors wrote only pixels before `done`.
    std::memcpy(to, dst + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(f, filtered + done, rest * sizeof(float));
    std::memcpy(gain, gains + done, rest * sizeof(float));
    LiftVectors<kInvert, kTowards>(d, from, to, f, gain, 1, o);
    std::memcpy(dst + 4 * done, to, rest * 4 * sizeof(float));
}

void LiftRow(const float* src, float* dst, const float* filtered, const float* gains, std::size_t n, float o,
             bool invert, bool towardsFilter) {
    // Inverted, the gain scales the luma whichever way it is asked for.
    if (invert) LiftRowOf<true, false>(src, dst, filtered, gains, n, o);
    else if (towardsFilter) LiftRowOf<false, true>(src, dst, filtered, gains, n, o);
    else LiftRowOf<false, false>(src, dst, filtered, gains, n, o);
}

}  // namespace qvlegacy::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "layergroups/QVLayerGroupsSupport.h"

namespace qvlegacy {

// Builds the table of per-target versions that the dispatch below picks from. It belongs in the
// HWY_ONCE part, which is compiled a single time, and in the namespace that encloses the
// per-target ones.
HWY_EXPORT(LiftDriveRow);
HWY_EXPORT(LiftLumaRow);
HWY_EXPORT(LiftRow);

void liftLumaRow(const float* src, float* out, std::size_t n, float o, bool invert) {
    HWY_DYNAMIC_DISPATCH(LiftLumaRow)(src, out, n, o, invert);
}

// s points at a whole ARGB pixel; A at s[0] plays no part.
float liftLumaPixel(const float* s, float o, bool invert) {
    auto working = [invert](float x) { return invert ? 1.0f - x : x; };
    return qvlg::luma(working(s[1]) - o, working(s[2]) - o, working(s[3]) - o);
}

void liftDriveRow(const float* lumas, const float* filtered, float* out, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(LiftDriveRow)(lumas, filtered, out, n);
}

void liftRow(const float* src, float* dst, const float* filtered, const float* gains, std::size_t n, float o,
             bool invert, bool towardsFilter) {
    HWY_DYNAMIC_DISPATCH(LiftRow)(src, dst, filtered, gains, n, o, invert, towardsFilter);
}

void liftPixel(const float* s, float* d, float f, float m, float o, bool invert, bool towardsFilter) {
    auto working = [invert](float x) { return invert ? 1.0f - x : x; };
    // All three channels are read before any is written, so d may be s. d[0] is never touched.
    float r = working(s[1]) - o, g = working(s[2]) - o, b = working(s[3]) - o;
    // This threshold has to stay equal to kTiny, or pixels near it would be lifted in one form and
    // not in the other.
    if (f > qvlg::kMinNormal) {
        if (invert) {
            // Only the brightness changes (JFIF YCbCr).
            const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
            // Both differences must be formed before r, g and b are overwritten below.
            const float Cb = -0.1687f * r - 0.3313f * g + 0.5f * b;
            const float Cr = 0.5f * r - 0.4187f * g - 0.0813f * b;
            const float Ym = Y * m;
            r = Ym + 1.402f * Cr;
            g = Ym - 0.34414f * Cb - 0.71414f * Cr;
            b = Ym + 1.772f * Cb;
        } else {
            const float k = towardsFilter ? m + f * (1.0f - m) : m;
            r *= k, g *= k, b *= k;
        }
    }
    // A gain that overflowed clamps like any other result (NaN to 0).
    d[1] = working(qvlg::clamp01(r + o));
    d[2] = working(qvlg::clamp01(g + o));
    d[3] = working(qvlg::clamp01(b + o));
}

}  // namespace qvlegacy
#endif
