// The tone group's per-pixel steps written once for every vector width: Highway compiles this file
// once per instruction set and each row function picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further instruction set, so the
// path has to follow the file if it is moved or renamed.
#define HWY_TARGET_INCLUDE "layergroups/QVToneGroup/QVToneLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <cstring>

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVExposureLanes-inl.h"
#include "layergroups/QVToneGroup/QVToneLanes.h"

// Highway's macro pair turns on the current target's instructions for the code between them, so
// every function that uses its vectors has to stay inside.
HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace qk = qv::kern::HWY_NAMESPACE;

// Upper bound on the floats in one vector, needed because array sizes must be constants while
// Lanes(d) may be known only at run time. With 32-byte vectors it is 8.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

// shadowsGrayMaskPixel lane by lane over m whole vectors.
template <class D>
HWY_INLINE void GrayMaskVectors(D d, const float* argb, float* gray, float* mask, std::size_t m) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    const V three = hn::Set(d, 3.0f), four = hn::Set(d, 4.0f), one = hn::Set(d, 1.0f);
    for (std::size_t k = 0; k < m; ++k) {
        V a, r, g, b;
        qk::LoadPixels(d, argb + 4 * N * k, a, r, g, b);
        // The additions run in the same order as in shadowsGrayMaskPixel. Regrouping them would
        // change the rounding, and the two forms would no longer give the same bytes.
        const V sum = hn::Add(hn::Add(r, g), b);
        hn::StoreU(hn::Div(sum, three), d, gray + N * k);
        // A pixel with R + G + B = 0.3 gets 1 - 4 * 0.3 / 3 = 0.6. The mask reaches 0 at a mean of
        // 0.25 and stays there for brighter pixels.
        hn::StoreU(qk::Clamp01(d, hn::Sub(one, hn::Div(hn::Mul(four, sum), three))), d, mask + N * k);
    }
}

// Whole vectors go straight through; the remainder is computed as one padded vector in local
// buffers, so nothing past pixel n is read or written. With n = 21 and N = 8, m is 2, done is 16
// and rest is 5.
void ShadowsGrayMaskRow(const float* argb, float* gray, float* mask, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    GrayMaskVectors(d, argb, gray, mask, m);
    if (rest == 0) return;
    // Only the input needs zero padding: the call below fills a whole vector of g and k, of which
    // the first rest values are copied out.
    HWY_ALIGN float from[4 * kMaxLanes] = {}, g[kMaxLanes], k[kMaxLanes];
    std::memcpy(from, argb + 4 * done, rest * 4 * sizeof(float));
    GrayMaskVectors(d, from, g, k, 1);
    std::memcpy(gray + done, g, rest * sizeof(float));
    std::memcpy(mask + done, k, rest * sizeof(float));
}

// CExposure::apply(x, factor, 0.8, 0.5) lane by lane through the tables.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V LiftedBy(D d, const float* inverse, const float* outputs, int entries, V x, V factor) {
    // The first index depends on the colour alone; the factor enters only in the second step,
    // which is why one pair of tables serves pixels with different factors.
    const auto t = ExposureInputIndex(d, x, 0.8f, 0.5f, entries);
    return hn::GatherIndex(d, outputs, ExposureOutputIndex(d, inverse, t, factor, entries));
}

template <class D>
HWY_INLINE void LiftVectors(D d, const float* inverse, const float* outputs, int entries, const float* src, float* dst,
                            const float* gray, const float* mask, std::size_t m, float amount) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f), b = hn::Set(d, amount);
    for (std::size_t k = 0; k < m; ++k) {
        V a, r, g, bl;
        qk::LoadPixels(d, src + 4 * N * k, a, r, g, bl);
        // Darker surroundings get the stronger lift: with amount 0.5, gray 0.2 gives a factor of 1
        // + 0.5 * 0.8 = 1.4, while gray 1 gives exactly 1.
        const V factor = hn::Add(one, hn::Mul(b, hn::Sub(one, hn::LoadU(d, gray + N * k))));
        // The mask takes the place of the source's A, which is dropped here. ShadowsBlendRow reads
        // it back from that channel, so the lifted row is an intermediate and not a finished
        // picture.
        qk::StorePixels(d, hn::LoadU(d, mask + N * k), LiftedBy(d, inverse, outputs, entries, r, factor),
                        LiftedBy(d, inverse, outputs, entries, g, factor), LiftedBy(d, inverse, outputs, entries, bl, factor),
                        dst + 4 * N * k);
    }
}

void ShadowsLiftRow(const float* V, const float* T, int entries, const float* src, float* dst, const float* gray,
                    const float* mask, std::size_t n, float b) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    LiftVectors(d, V, T, entries, src, dst, gray, mask, m, b);
    if (rest == 0) return;
    // The unused lanes also go through the table lookups, so they are given defined zeros instead
    // of whatever the stack holds.
    HWY_ALIGN float from[4 * kMaxLanes] = {}, to[4 * kMaxLanes], g[kMaxLanes] = {}, k[kMaxLanes] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(g, gray + done, rest * sizeof(float));
    std::memcpy(k, mask + done, rest * sizeof(float));
    LiftVectors(d, V, T, entries, from, to, g, k, 1, b);
    std::memcpy(dst + 4 * done, to, rest * 4 * sizeof(float));
}

// shadowsBlendPixel lane by lane over m whole vectors.
template <class D>
HWY_INLINE void BlendVectors(D d, const float* src, float* dst, const float* e, const float* A, const float* B,
                             std::size_t m) {
    using V = hn::Vec<D>;
    const std::size_t N = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f), sharpen = hn::Set(d, 5.2f);
    for (std::size_t k = 0; k < m; ++k) {
        // All inputs of a vector are loaded before its result is stored, which is what lets dst be
        // src.
        V sA, s[3], mask, E[3], a[3], b[3];
        qk::LoadPixels(d, src + 4 * N * k, sA, s[0], s[1], s[2]);
        qk::LoadPixels(d, e + 4 * N * k, mask, E[0], E[1], E[2]);
        // The coefficients have no A, so these rows advance by three floats a pixel where the
        // pictures advance by four.
        hn::LoadInterleaved3(d, A + 3 * N * k, a[0], a[1], a[2]);
        hn::LoadInterleaved3(d, B + 3 * N * k, b[0], b[1], b[2]);
        V out[3];
        for (int c = 0; c < 3; ++c) {
            const V Q = hn::Add(hn::Mul(a[c], E[c]), b[c]);
            // The difference from the filtered value Q is enlarged 5.2 times: E = 0.5 and Q = 0.48
            // give 0.48 + 5.2 * 0.02 = 0.584. The clamp comes before the blend, so an overshoot is
            // cut before the mask weighs it.
            const V detail = qk::Clamp01(d, hn::Add(Q, hn::Mul(sharpen, hn::Sub(E[c], Q))));
            // Mask 0 leaves the source colour and mask 1 takes the detail in full. With s = 0.3,
            // detail 0.584 and mask 0.5 the result is 0.442.
            out[c] = hn::Add(s[c], hn::Mul(mask, hn::Sub(detail, s[c])));
        }
        qk::StorePixels(d, one, out[0], out[1], out[2], dst + 4 * N * k);
    }
}

void ShadowsBlendRow(const float* src, float* dst, const float* e, const float* A, const float* B, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    BlendVectors(d, src, dst, e, A, B, m);
    if (rest == 0) return;
    HWY_ALIGN float from[4 * kMaxLanes] = {}, lifted[4 * kMaxLanes] = {}, a[3 * kMaxLanes] = {}, b[3 * kMaxLanes] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(lifted, e + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(a, A + 3 * done, rest * 3 * sizeof(float));
    std::memcpy(b, B + 3 * done, rest * 3 * sizeof(float));
    // The padded buffer serves as both source and destination, relying on BlendVectors loading a
    // vector before storing it.
    BlendVectors(d, from, from, lifted, a, b, 1);
    std::memcpy(dst + 4 * done, from, rest * 4 * sizeof(float));
}

// lumaBinPixel lane by lane: the index of the luma in 256 steps on a table of 256 entries is the
// same bin (NaN and negatives 0, from 255 up 255).
template <class D>
HWY_INLINE void BinVectors(D d, const float* argb, std::int32_t* bins, std::size_t m) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    const std::size_t N = hn::Lanes(d);
    const V wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f), steps = hn::Set(d, 256.0f);
    for (std::size_t k = 0; k < m; ++k) {
        V a, r, g, b;
        qk::LoadPixels(d, argb + 4 * N * k, a, r, g, b);
        const V l = hn::Mul(hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b)), steps);
        // The index function does the limiting, so white, whose scaled luma is about 256, lands in
        // bin 255 and not one past the histogram.
        hn::StoreU(ExposureTableIndex(d, l, 256), di, bins + N * k);
    }
}

void LumaBinRow(const float* argb, std::int32_t* bins, std::size_t n) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    BinVectors(d, argb, bins, m);
    if (rest == 0) return;
    HWY_ALIGN float from[4 * kMaxLanes] = {};
    // No initial value is needed, since BinVectors writes a full vector here before the copy.
    HWY_ALIGN std::int32_t to[kMaxLanes];
    std::memcpy(from, argb + 4 * done, rest * 4 * sizeof(float));
    BinVectors(d, from, to, 1);
    std::memcpy(bins + done, to, rest * sizeof(std::int32_t));
}

// contrastPixel lane by lane.
void ContrastRow(float k, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const V half = hn::Set(d, 0.5f), K = hn::Set(d, k);
    // The helper is handed the full n, so this row needs no padded remainder of its own. The
    // lambda changes the four channels in place.
    qk::ForEachPixelVector(d, src, dst, n, [&](V& a, V& r, V& g, V& b) {
        // A is only clamped, never spread about 0.5, so contrast does not alter transparency
        // within 0..1.
        a = qk::Clamp01(d, a);
        // With K = 1.345, 0.8 becomes 0.3 * 1.345 + 0.5 = 0.9035, 0.9 passes 1 and is clamped, and
        // 0.5 stays where it is.
        r = qk::Clamp01(d, hn::Add(hn::Mul(hn::Sub(r, half), K), half));
        g = qk::Clamp01(d, hn::Add(hn::Mul(hn::Sub(g, half), K), half));
        b = qk::Clamp01(d, hn::Add(hn::Mul(hn::Sub(b, half), K), half));
    });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "layergroups/QVLayerGroupsSupport.h"

namespace qvlg {

// Each export builds the table of per-target versions that HWY_DYNAMIC_DISPATCH chooses from. It
// belongs in the HWY_ONCE part, as repeating it per target would define the tables again.
HWY_EXPORT(ContrastRow);
HWY_EXPORT(LumaBinRow);
HWY_EXPORT(ShadowsBlendRow);
HWY_EXPORT(ShadowsGrayMaskRow);
HWY_EXPORT(ShadowsLiftRow);

void shadowsGrayMaskRow(const float* argb, float* gray, float* mask, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ShadowsGrayMaskRow)(argb, gray, mask, n);
}

void shadowsGrayMaskPixel(const float* s, float* gray, float* mask) {
    *gray = (s[1] + s[2] + s[3]) / 3.0f;
    *mask = clamp01(1.0f - 4.0f * (s[1] + s[2] + s[3]) / 3.0f);
}

void shadowsLiftRow(const float* V, const float* T, int entries, const float* src, float* dst, const float* gray,
                    const float* mask, std::size_t n, float b) {
    HWY_DYNAMIC_DISPATCH(ShadowsLiftRow)(V, T, entries, src, dst, gray, mask, n, b);
}

void shadowsBlendRow(const float* src, float* dst, const float* e, const float* A, const float* B, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ShadowsBlendRow)(src, dst, e, A, B, n);
}

// The colours are collected in out and o is written last, so o may be the same pixel as s. Any
// change to the arithmetic has to be made in BlendVectors too, in the same order.
void shadowsBlendPixel(const float* s, float* o, const float* e, const float* A, const float* B) {
    const float mask = e[0];
    float out[3];
    for (int c = 0; c < 3; ++c) {
        const float Q = A[c] * e[c + 1] + B[c];
        const float detail = clamp01(Q + 5.2f * (e[c + 1] - Q));
        out[c] = s[c + 1] + mask * (detail - s[c + 1]);
    }
    o[0] = 1.0f;
    o[1] = out[0], o[2] = out[1], o[3] = out[2];
}

void lumaBinRow(const float* argb, std::int32_t* bins, std::size_t n) { HWY_DYNAMIC_DISPATCH(LumaBinRow)(argb, bins, n); }

std::int32_t lumaBinPixel(const float* s) {
    // A luma of 0.3 scales to 76.8 and falls in bin 76. NaN fails the first comparison and gets
    // bin 0; infinity fails the second and gets 255.
    const float l = luma(s[1], s[2], s[3]) * 256.0f;
    // Only a value known to lie inside the table indexes it.
    return l > 0.0f ? (l < 255.0f ? static_cast<std::int32_t>(l) : 255) : 0;
}

void contrastRow(float k, const float* src, float* dst, std::size_t n) { HWY_DYNAMIC_DISPATCH(ContrastRow)(k, src, dst, n); }

// Each output channel depends only on the same input channel, so d may be s.
void contrastPixel(float k, const float* s, float* d) {
    d[0] = clamp01(s[0]);
    for (int c = 1; c < 4; ++c) d[c] = clamp01((s[c] - 0.5f) * k + 0.5f);
}

}  // namespace qvlg
#endif
