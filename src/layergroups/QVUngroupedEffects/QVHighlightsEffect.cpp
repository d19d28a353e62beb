#include "layergroups/QVUngroupedEffects/QVHighlightsEffect.h"

#include <algorithm>
#include <cmath>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVHighlightsEffect::defaultParameters() {
    return {
        QVParameter::parameterWithName(QVLocalizedString("Highlights"), -100, 100, 0, identifierForKey("highlights"))};
}

float QVHighlightsEffect::strength(float v) {
    const float d = v != 0.0f ? (v + 100.0f) * -0.0035f + 0.35f : 0.0f;
    return d > 0.0f ? d * 1.25f : d;
}

void QVHighlightsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                                 QVPreprocessor& pre) {
    const float d = strength(parameterValue("highlights"));
    // The mask comes from the whole view of the pass (the thumbnail), so that the full-size pass and
    // the thumbnail pass see the same mask.
    const QVImage& source = thumbnail ? *thumbnail : *input;
    const std::uint64_t wm = source.imageWidth(), hm = source.imageHeight();
    // The mask and the spare plane of its blur, in one scratch image.
    const qvlegacy::ScratchImage scratch(pre, source);
    float* mask = scratch.get();
    const float* ms = source.data();
    forEachRow(hm, [&](std::size_t y) {
        for (std::size_t i = y * wm; i < (y + 1) * wm; ++i) {
            const float* s = ms + i * 4;
            mask[i] = std::min(1.0f, (luma(s[1], s[2], s[3]) - 0.195f) / 0.805f);
        }
    });
    mask = qvlegacy::fastGaussianBlurPlanar(mask, mask + pixelCount(source), static_cast<int>(wm),
                                            static_cast<int>(hm), static_cast<int>(static_cast<float>(wm) * 60.0f / 500.0f));

    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const qvlegacy::CropSampler at(pre, static_cast<std::int64_t>(W), static_cast<std::int64_t>(H),
                                   static_cast<std::int64_t>(wm), static_cast<std::int64_t>(hm));
    const std::vector<std::size_t> columns = at.columns();
    const float* in = input->data();
    float* out = output->data();
    forEachRow(H, [&](std::size_t y) {
        const std::int64_t mrow = at.row(static_cast<std::int64_t>(y));
        for (std::size_t x = 0; x < W; ++x) {
            const float o = mask[static_cast<std::size_t>(mrow) * wm + columns[x]] * d;
            const std::size_t i = (y * W + x) * 4;
            for (int c = 1; c < 4; ++c) {
                const float v = in[i + c];
                if (d < 0.0f) {
                    // Raised: a power curve above the identity. Values below -1 have no real power and
                    // count as -1 there.
                    const float C = clamp01(-2.0f * o);
                    out[i + c] = C > 0.0f ? v + (std::pow(std::max(v + 1.0f, 0.0f), C + 1.0f) - 1.0f - v) * C : v;
                } else {
                    const float C = clamp01(2.0f * o);
                    out[i + c] = v + (v * v * v - v) * C;
                }
            }
        }
    });
}
