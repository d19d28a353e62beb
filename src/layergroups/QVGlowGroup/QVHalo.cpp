/*
 * Turns smoothness into a blur radius, blurs bright pixels with three box means and colours the
 * result. The radius grows with pass width and crop scale, so the halo keeps its size relative to
 * the picture.
 */
#include "layergroups/QVGlowGroup/QVHalo.h"

#include <cmath>
#include <new>

#include "kernels/BlurEngine.h"

#include "layergroups/QVLayerGroupsSupport.h"

namespace qvlg {

std::int32_t haloRadius(std::uint64_t width, float smooth, const QVPreprocessor& pre) {
    const float scale = static_cast<float>(pre.originalSize().width / pre.cropRect().width);
    const float r = static_cast<float>(width) * (((smooth * 0.3f) * 30.0f) * scale) * 0.0009765625f;
    // The negated tests also catch NaN and infinity, which must not reach the cast. Width 1024,
    // smoothness 3 and scale 1 give 27; a positive value below 1 truncates to 0.
    if (!(r > 0.0f) || !(r < 2147483647.0f)) return 1;
    return static_cast<std::int32_t>(r);
}

void threeBoxMeans(const float* first, float* halo, float* spare, int w, int h, int r) {
    using qv::kern::boxMean;
    bool ok;
    // An odd number of passes between two planes ends in halo.
    if (spare)
        ok = boxMean(halo, first, w, h, 4, r) && boxMean(spare, halo, w, h, 4, r) && boxMean(halo, spare, w, h, 4, r);
    else
        ok = (first == halo ? qv::kern::boxMeanInPlace(halo, w, h, 4, r) : boxMean(halo, first, w, h, 4, r)) &&
             qv::kern::boxMeanInPlace(halo, w, h, 4, r) && qv::kern::boxMeanInPlace(halo, w, h, 4, r);
    if (!ok) throw std::bad_alloc();
}

bool threeBoxMeansOfColours(float* first, float* halo, int w, int h, int r) {
    using qv::kern::boxMean;
    return boxMean(halo, first, w, h, 3, r) && boxMean(first, halo, w, h, 3, r) && boxMean(halo, first, w, h, 3, r);
}

// For example, 0.5 gives 1, 0.75, 0.5 and -0.5 gives 0.5, 0.5, 1.
void warmthFactors(float w, float f[3]) {
    if (w < 0.0f) f[0] = 1.0f + w, f[1] = 1.0f + w, f[2] = 1.0f;
    else f[0] = 1.0f, f[1] = 1.0f - 0.5f * w, f[2] = 1.0f - w;
}

void haloColor(const float* g, float c, const float warmth[3], float out[3]) {
    const float Y = luma(g[1], g[2], g[3]);
    const float Cb = (g[3] - Y) * 0.565f * c, Cr = (g[1] - Y) * 0.713f * c;
    out[0] = (Y + 1.403f * Cr) * warmth[0];
    out[1] = static_cast<float>(static_cast<double>(Y - 0.344f * Cb) - static_cast<double>(0.714f * Cr)) * warmth[1];
    out[2] = (Y + 1.77f * Cb) * warmth[2];
}

}  // namespace qvlg
