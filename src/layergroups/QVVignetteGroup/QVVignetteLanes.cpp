// The vignette's darkening written once for every vector width: Highway compiles this file once per
// instruction set and vignetteDarkenRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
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
    const hn::Rebind<std::uint8_t, D> d8;
    const std::size_t N = hn::Lanes(d);
    const V one = hn::Set(d, 1.0f), amount = hn::Set(d, absA), bytes = hn::Set(d, 255.0f);
    constexpr std::size_t kChunk = std::max<std::size_t>(1, 128 / hn::MaxLanes(D()));
    V alpha[kChunk], values[kChunk][3];
    VI at[kChunk][3];
    bool outside[kChunk];
    for (std::size_t k0 = 0; k0 < m; k0 += kChunk) {
        const std::size_t k1 = std::min(m, k0 + kChunk);
        for (std::size_t k = k0; k < k1; ++k) {
            V a, ch[3];
            qv::kern::HWY_NAMESPACE::LoadPixels(d, src + k * 4 * N, a, ch[0], ch[1], ch[2]);
            if (src != dst) {
                V r, g, b;
                qv::kern::HWY_NAMESPACE::LoadPixels(d, dst + k * 4 * N, a, r, g, b);
            }
            alpha[k - k0] = a;
            const VI level = hn::PromoteTo(di, hn::LoadU(d8, mask + k * N));
            outside[k - k0] = !hn::AllTrue(di, hn::Eq(level, hn::Zero(di)));
            const V factor = hn::Sub(one, hn::Mul(amount, hn::Div(hn::ConvertTo(d, level), bytes)));
            for (int c = 0; c < 3; ++c) {
                const VI t = ExposureInputIndex(d, ch[c], 0.9f, 0.5f, tables.entries);
                if (!outside[k - k0]) values[k - k0][c] = hn::GatherIndex(d, tables.atOne, t);
                else at[k - k0][c] = ExposureOutputIndex(d, tables.V, t, factor, tables.entries);
            }
        }
        for (std::size_t k = k0; k < k1; ++k) {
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
    const std::size_t N = hn::Lanes(d), m = n / N, done = m * N, rest = n - done;
    DarkenGroups(d, tables, mask, absA, src, dst, m);
    if (rest == 0) return;
    HWY_ALIGN float from[4 * HWY_MAX_BYTES / sizeof(float)] = {}, to[4 * HWY_MAX_BYTES / sizeof(float)] = {};
    std::uint8_t bytes[HWY_MAX_BYTES / sizeof(float)] = {};
    std::memcpy(from, src + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(to, dst + 4 * done, rest * 4 * sizeof(float));
    std::memcpy(bytes, mask + done, rest);
    DarkenGroups(d, tables, bytes, absA, from, to, 1);
    std::memcpy(dst + 4 * done, to, rest * 4 * sizeof(float));
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qvlg {

HWY_EXPORT(VignetteDarkenRow);

void vignetteDarkenRow(const DarkeningTables& tables, const std::uint8_t* mask, float absA, const float* src,
                       float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(VignetteDarkenRow)(tables, mask, absA, src, dst, n);
}

}  // namespace qvlg
#endif
