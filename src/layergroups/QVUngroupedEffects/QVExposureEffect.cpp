/*
 * Turns one slider into an exposure factor and hands it, with the picture, to the shared RGB
 * exposure routine.
 */
#include "layergroups/QVUngroupedEffects/QVExposureEffect.h"

#include "layergroups/QVLegacyEffectsSupport.h"

std::vector<QVParameter::Ref> QVExposureEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Exposure"), -100, 100, 0, identifierForKey("Exposure"),
                                           true)};
}

float QVExposureEffect::exposureFactor(float v) {
    const float u = qvlegacy::unitValue(v);
    // The two halves meet at 1, the neutral factor: u = 0 gives 0.9, 0.5 gives 1 and 1 gives 1.1.
    // Changing one constant alone would open a step there.
    return u <= 0.5f ? u * 0.2f + 0.9f : (u - 0.5f) * 0.2f + 1.0f;
}

void QVExposureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    const float f = exposureFactor(parameterValue("Exposure"));
    qvlegacy::exposeRGB(input->data(), output->data(), input->imageWidth(), input->imageHeight(), f);
}
