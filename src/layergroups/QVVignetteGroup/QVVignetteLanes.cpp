// The vignette's darkening, whitening and inner light written once for every vector width: Highway
// compiles this file once per instruction set and each row function picks the processor's best at
// run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further instruction set, so the define has to
// come before that include and has to name this very file.
#define HWY_TARGET_INCLUDE "layergroups/QVVignetteGroup/QVVignetteLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <algorithm>
#include <cstring>

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVExposureLanes-inl.h"
#include "layergroups/QVVignetteGroup/QVVignetteLanes.h"

HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// CExposure::apply lane by lane over m groups of Lanes(d) pixels. A chunk of groups first reads
// the inverse curve for every colour outside the shape, then the curve's results: the reads of
// either table then do not wait on each other.
template <class D>
HWY_INLINE void DarkenGroups(D d, const DarkeningTables& tables, const std::uint8_t* mask, float absA, const float* src,
                             float* dst, std::size_t m) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    using VI = hn::Vec<decltype(di)>;
    // As many byte lanes as d has floats, so one load reads exactly N mask bytes, one for each
    // pixel of the group.
    const hn::Rebind<std::uint8_t, D> d8;
    const std::size_t N = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f), amount = hn::Set(d, absA), bytes = hn::Set(d, 255.0f);
    // About 128 pixels a chunk: with eight lanes that is 16 groups. MaxLanes is a compile-time
    // bound, which Lanes need not be, so it can size the arrays; the max keeps at least one group
    // when a vector could hold more than 128 lanes.
    constexpr std::size_t kChunk = std::max<std::size_t>(1, 128 / hn::MaxLanes(D()));
    V alpha[kChunk], values[kChunk][3];
    VI at[kChunk][3];
    bool outside[kChunk];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = std::min(m, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            V a, ch[3];
            qv::kern::HWY_NAMESPACE::LoadPixels(d, src + k * 4 * N, a, ch[0], ch[1], ch[2]);
            // A has to keep what dst holds, so the second load replaces a and its colours are
            // dropped. In place, the first load has already read dst's own A.
            if (src != dst) {
                V r, g, b;
                qv::kern::HWY_NAMESPACE::LoadPixels(d, dst + k * 4 * N, a, r, g, b);
            }
            alpha[k - k0] = a;
            const VI level = hn::PromoteTo(di, hn::LoadU(d8, mask + k * N));
            // One nonzero byte sends the whole group down the full path; its lanes with byte 0
            // then simply carry a factor of one.
            outside[k - k0] = !hn::AllTrue(di, hn::Eq(level, hn::Zero(di)));
            // With absA 0.6, byte 255 gives a factor of 0.4, byte 51 (a share of 0.2) gives 0.88
            // and byte 0 gives 1.
            const V factor = hn::Sub(one, hn::Mul(amount, hn::Div(hn::ConvertTo(d, level), bytes)));
            for (int c = 0; c < 3; ++c) {
                const VI t = ExposureInputIndex(d, ch[c], 0.9f, 0.5f, tables.entries);
                // A group wholly inside the shape is finished here with a single table read, while
                // the others keep only an index for the second loop.
                if (!outside[k - k0]) values[k - k0][c] = hn::GatherIndex(d, tables.atOne, t);
                else at[k - k0][c] = ExposureOutputIndex(d, tables.V, t, factor, tables.entries);
            }
        }
        for (std::size_t k = k0; k < k1; ++k) {
            // Entries of at are set only for groups marked outside; the others already have their
            // values and must not be looked up again.
            if (outside[k - k0])
                for (int c = 0; c < 3; ++c) values[k - k0][c] = hn::GatherIndex(d, tables.outputs, at[k - k0][c]);
            qv::kern::HWY_NAMESPACE::StorePixels(d, alpha[k - k0], values[k - k0][0], values[k - k0][1], values[k - k0][2],
                                                 dst + k * 4 * N);
        }
    }
}

// The row's whole vectors, then the pixels short of one through the same operations in a padded
// copy.
void VignetteDarkenRow(const DarkeningTables& tables, const std::uint8_t* mask, float absA, const float* src, float* dst,
                       std::size_t n) {
    const hn::ScalableTag<float> d;
    // With n = 19 and eight lanes, m is 2, done is 16 and rest is 3.
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    DarkenGroups(d, tables, mask, absA, src, dst, m);
    if (rest == 0) return;
    // Sized for the widest vector of the target, four channels a pixel. The zero fill gives the
    // lanes past rest defined input, black with mask byte 0; they are computed but not copied
    // back.
    HWY_ALIGN float from[4 * HWY_MAX_BYTES / sizeof(float)] = {}, to[4 * HWY_MAX_BYTES / sizeof(float)] = {};
    std::uint8_t bytes[HWY_MAX_BYTES / sizeof(float)] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    // DarkenGroups takes A from its destination, and from and to are different arrays, so to must
    // hold dst's pixels beforehand or the last pixels would end with A = 0.
    std::memcpy(to, dst + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(bytes, mask + done, rest);
    DarkenGroups(d, tables, bytes, absA, from, to, 1);
    // Only rest pixels go back, so nothing past the n pixels of the row is written.
    std::memcpy(dst + 4 * done, to, rest * 4 * sizeof(float));
}

// mask byte / 255 of Lanes(d) bytes, as float.
template <class D>
HWY_INLINE hn::Vec<D> ByteShare(D d, const std::uint8_t* mask) {
    const hn::RebindToSigned<D> di;
    const hn::Rebind<std::uint8_t, D> d8;
    return hn::Div(hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(d8, mask))), hn::Set(d, 255.0f));
}

// vignetteInnerLightPixel lane by lane over m whole vectors of pixels.
template <class D>
HWY_INLINE void InnerLightVectors(D d, float g, float ib, const std::uint8_t* mask, const float* src, float* dst,
                                  std::size_t m) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    // For ib = 0.2 and g = 0.7 these are 1.4, -0.4 and 1.07. A value of 0.5 is then curved to 0.7
    // - 0.1 = 0.6 and spread to 0.607, which is the result where the mask byte is 0.
    const V twoG = hn::Set(d, 2.0f * g), restG = hn::Set(d, 1.0f - 2.0f * g), gain = hn::Set(d, 1.0f + 0.35f * ib);
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f);
    for (std::size_t k = 0; k < m; ++k) {
        // The reverse of the darkening's use of the mask: full effect at byte 0, none at byte 255,
        // where a value is only clamped.
        const V weight = hn::Sub(one, ByteShare(d, mask + N * k));
        V c[4];
        qv::kern::HWY_NAMESPACE::LoadPixels(d, src + 4 * N * k, c[0], c[1], c[2], c[3]);
        // A goes through the curve with the colours, so dst is not read here. With the factors for
        // ib = 0.2, an A of 1 is spread to 1.035 and clamped back to 1.
        for (V& v : c) {
            // Mul and Add stay separate and in the order of vignetteInnerLightPixel; a fused
            // multiply-add rounds once instead of twice and could change the last bit.
            const V curved = hn::Add(hn::Mul(twoG, v), hn::Mul(hn::Mul(restG, v), v));
            const V toward = hn::Sub(hn::Add(hn::Mul(hn::Sub(curved, half), gain), half), v);
            v = qv::kern::HWY_NAMESPACE::Clamp01(d, hn::Add(v, hn::Mul(weight, toward)));
        }
        qv::kern::HWY_NAMESPACE::StorePixels(d, c[0], c[1], c[2], c[3], dst + 4 * N * k);
    }
}

void VignetteInnerLightRow(float g, float ib, const std::uint8_t* mask, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    InnerLightVectors(d, g, ib, mask, src, dst, m);
    if (rest == 0) return;
    HWY_ALIGN float from[4 * HWY_MAX_BYTES / sizeof(float)] = {};
    std::uint8_t bytes[HWY_MAX_BYTES / sizeof(float)] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(bytes, mask + done, rest);
    // One buffer serves as source and destination, because all four channels are replaced and each
    // vector is loaded in full before it is stored.
    InnerLightVectors(d, g, ib, bytes, from, from, 1);
    std::memcpy(dst + 4 * done, from, rest * 4 * sizeof(float));
}

// 1 - (1 - c)(1 - d) in double, rounded to float, lane by lane.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V WhitenedInDouble(D d, V c, V share) {
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
    // The portable DemoteTo takes a double beyond the floats (an infinity too) to the largest
    // float, where the processor's conversion, as a cast, rounds it: each lane is cast here.
    HWY_ALIGN float x[HWY_MAX_BYTES / sizeof(float)], f[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(c, d, x);
    hn::Store(share, d, f);
    for (std::size_t i = 0; i < hn::Lanes(d); ++i)
        x[i] = static_cast<float>(1.0 - (1.0 - static_cast<double>(x[i])) * (1.0 - static_cast<double>(f[i])));
    return hn::Load(d, x);
#else
    // A double takes twice the room of a float, so half a vector of floats widens to a full vector
    // of doubles and the two halves are worked separately.
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto one = hn::Set(dd, 1.0);
    const auto whiten = [&](hn::Vec<decltype(dh)> x, hn::Vec<decltype(dh)> f) {
        const auto keep = hn::Sub(one, hn::PromoteTo(dd, f));
        return hn::DemoteTo(dh, hn::Sub(one, hn::Mul(hn::Sub(one, hn::PromoteTo(dd, x)), keep)));
    };
    // Combine takes the upper half first; swapping the arguments would exchange the pixels of the
    // two halves.
    return hn::Combine(d, whiten(hn::UpperHalf(dh, c), hn::UpperHalf(dh, share)),
                       whiten(hn::LowerHalf(dh, c), hn::LowerHalf(dh, share)));
#endif
}

// vignetteWhitenPixel lane by lane over m whole vectors of pixels; dst's A stays.
template <class D>
HWY_INLINE void WhitenVectors(D d, const std::uint8_t* mask, float absA, const float* src, float* dst, std::size_t m) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    const V amount = hn::Set(d, absA);
    for (std::size_t k = 0; k < m; ++k) {
        // The share is rounded in float before it is widened to double, as in the one-pixel form.
        // With absA 0.5 and byte 255 it is 0.5, and a colour of 0.2 becomes 1 - 0.8 * 0.5 = 0.6.
        const V share = hn::Mul(amount, ByteShare(d, mask + N * k));
        V a, r, g, b;
        qv::kern::HWY_NAMESPACE::LoadPixels(d, src + 4 * N * k, a, r, g, b);
        if (dst != src) {
            V x1, x2, x3;
            qv::kern::HWY_NAMESPACE::LoadPixels(d, dst + 4 * N * k, a, x1, x2, x3);
        }
        // Nothing is clamped: at a share of 0.5, a colour of 1.5 becomes 1.25.
        qv::kern::HWY_NAMESPACE::StorePixels(d, a, WhitenedInDouble(d, r, share), WhitenedInDouble(d, g, share),
                                             WhitenedInDouble(d, b, share), dst + 4 * N * k);
    }
}

void VignetteWhitenRow(const std::uint8_t* mask, float absA, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    WhitenVectors(d, mask, absA, src, dst, m);
    if (rest == 0) return;
    HWY_ALIGN float from[4 * HWY_MAX_BYTES / sizeof(float)] = {}, to[4 * HWY_MAX_BYTES / sizeof(float)] = {};
    std::uint8_t bytes[HWY_MAX_BYTES / sizeof(float)] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    // As in the darkening, the last pixels' A comes from the destination, so it is copied in
    // before the call.
    std::memcpy(to, dst + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(bytes, mask + done, rest);
    WhitenVectors(d, bytes, absA, from, to, 1);
    std::memcpy(dst + 4 * done, to, rest * 4 * sizeof(float));
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kernels/PixelMath.h"

namespace qvlg {

// Builds the table of per-target versions that the dispatch below picks from. It sits under
// HWY_ONCE with the public functions, which would otherwise be defined again on every pass over
// this file.
HWY_EXPORT(VignetteDarkenRow);

void vignetteDarkenRow(const DarkeningTables& tables, const std::uint8_t* mask, float absA, const float* src,
                       float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(VignetteDarkenRow)(tables, mask, absA, src, dst, n);
}

HWY_EXPORT(VignetteInnerLightRow);
HWY_EXPORT(VignetteWhitenRow);

void vignetteInnerLightRow(float g, float ib, const std::uint8_t* mask, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(VignetteInnerLightRow)(g, ib, mask, src, dst, n);
}

void vignetteInnerLightPixel(float g, float ib, std::uint8_t mask, const float* s, float* d) {
    const float twoG = 2.0f * g, restG = 1.0f - 2.0f * g, gain = 1.0f + 0.35f * ib;
    const float weight = 1.0f - static_cast<float>(mask) / 255.0f;
    // Starts at 0, so A is curved too, unlike in the whitening.
    for (int c = 0; c < 4; ++c) {
        const float v = s[c];
        const float curved = twoG * v + restG * v * v;
        d[c] = qv::kern::clamp01(v + weight * (((curved - 0.5f) * gain + 0.5f) - v));
    }
}

void vignetteWhitenRow(const std::uint8_t* mask, float absA, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(VignetteWhitenRow)(mask, absA, src, dst, n);
}

void vignetteWhitenPixel(std::uint8_t mask, float absA, const float* s, float* d) {
    // The product with absA is taken in float and only then widened; working it out in double
    // would round differently from the vector lanes.
    const double keep = 1.0 - static_cast<double>(absA * (static_cast<float>(mask) / 255.0f));
    // Starts at 1, so d[0], the A, is left as it was.
    for (int c = 1; c < 4; ++c) d[c] = static_cast<float>(1.0 - (1.0 - static_cast<double>(s[c])) * keep);
}

}  // namespace qvlg
#endif
