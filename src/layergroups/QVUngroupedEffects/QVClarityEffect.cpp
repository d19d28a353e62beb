/*
 * Runs the clarity kernel from the input into the output, then blends each pixel's R, G and B back
 * towards the input according to how bright the input pixel is. The second pass needs both
 * pictures at once, the untouched input and the kernel's result.
 */
#include "layergroups/QVUngroupedEffects/QVClarityEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVClarityEffect::defaultParameters() {
    return {QVSepparatorParameter::parameterWithName("Clarity", false),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0, identifierForKey("Clarity")),
            QVParameter::parameterWithName(QVLocalizedString("Protection"), 0, 100, 0, identifierForKey("ClarityHP"))};
}

void QVClarityEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                              QVPreprocessor& pre) {
    // processImage hands a separate input when the output is the input, as the kernel needs.
    const float amount = 0.013f * parameterValue("Clarity"), p = parameterValue("ClarityHP") / 100.0f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const float* in = input->data();
    float* d = output->data();
    VLFX_ClarityARGBFFFF(d, in, static_cast<int>(W), static_cast<int>(H), amount, renderRatio(pre));
    forEachRow(H, [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4) {
            // The pull-back is the input's mean of R, G and B times Protection: a mean of 0.8 at
            // Protection 50 gives 0.4, so 40 percent of the kernel's change is undone.
            const float k = (in[i + 1] + in[i + 2] + in[i + 3]) / 3.0f * p;
            for (int c = 1; c < 4; ++c) d[i + c] += (in[i + c] - d[i + c]) * k;
        }
    });
}
