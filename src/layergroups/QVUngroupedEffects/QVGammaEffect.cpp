/*
 * Maps the slider linearly to a gamma value and lets the gamma kernel write the output.
 */
#include "layergroups/QVUngroupedEffects/QVGammaEffect.h"

#include "kernels/VL_Effects.h"
#include "layergroups/QVLegacyEffectsSupport.h"

std::vector<QVParameter::Ref> QVGammaEffect::defaultParameters() {
    // The odd default is the slider place of gamma 1: 18.367346 * 0.049 + 0.1 = 1. It must move
    // with gamma()'s constants.
    return {qvlegacy::stepSlider(QVLocalizedString("Gamma"), 0, 100, 18.367346f, identifierForKey("Gamma"))};
}

float QVGammaEffect::gamma(float v) { return v * 0.049f + 0.1f; }

void QVGammaEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                            QVPreprocessor&) {
    VLFX_Gamma(output->data(), input->data(), static_cast<int>(input->imageWidth()),
               static_cast<int>(input->imageHeight()), gamma(parameterValue("Gamma")));
    output->setMaxHDR(input->maxHDR());
}
