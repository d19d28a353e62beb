/*
 * Converts two sliders to signed kernel amounts, tone-maps the input into a scratch buffer and
 * copies that buffer to the output. The output's pixels are written only after the kernel has
 * finished reading the input.
 */
#include "layergroups/QVUngroupedEffects/QVHDRHighlightsShadowsEffect.h"

#include <algorithm>

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVHDRHighlightsShadowsEffect::defaultParameters() {
    return {qvlegacy::stepSlider(QVLocalizedString("Highlights"), -100, 100, 0, identifierForKey("Highlights")),
            qvlegacy::stepSlider(QVLocalizedString("Shadows"), -100, 100, 0, identifierForKey("Shadows"))};
}

float QVHDRHighlightsShadowsEffect::highlightsAmount(float v) {
    // The sign is turned round: slider 50 gives 150 * -0.013 + 1.3 = -0.65. Zero is returned
    // directly, so rounding leaves no residue.
    return v != 0.0f ? (v + 100.0f) * -0.013f + 1.3f : 0.0f;
}

// The zero test matters here, because the line alone would give 1.225 - 1.3 = -0.075 at slider 0.
float QVHDRHighlightsShadowsEffect::shadowsAmount(float v) { return v != 0.0f ? (v + 100.0f) * 0.01225f - 1.3f : 0.0f; }

void QVHDRHighlightsShadowsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                           QVPreprocessor& pre) {
    const std::size_t n = pixelCount(*input);
    Plane scratch = needImagePlane(*input);
    std::fill(scratch.get(), scratch.get() + n * 4, 0.0f);
    VLFX_TonalMap(input->data(), scratch.get(), static_cast<int>(input->imageWidth()),
                  static_cast<int>(input->imageHeight()), highlightsAmount(parameterValue("Highlights")),
                  shadowsAmount(parameterValue("Shadows")), 0.0f, renderRatio(pre));
    copyPixels(scratch.get(), output->data(), n);
    output->setMaxHDR(input->maxHDR());
}
