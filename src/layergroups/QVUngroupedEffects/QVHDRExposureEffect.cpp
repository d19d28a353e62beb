/*
 * Applies a slider-driven exposure factor to RGB through the shared exposure routine, then copies
 * maxHDR across.
 */
#include "layergroups/QVUngroupedEffects/QVHDRExposureEffect.h"

#include "layergroups/QVLegacyEffectsSupport.h"

std::vector<QVParameter::Ref> QVHDRExposureEffect::defaultParameters() {
    return {qvlegacy::stepSlider(QVLocalizedString("Exposure"), -100, 100, 0, identifierForKey("Exposure"))};
}

float QVHDRExposureEffect::exposureFactor(float v) {
    const float u = qvlegacy::unitValue(v);
    // Brightening is steeper than darkening: u = 0.25 gives 0.825, while u = 0.75 gives 1.25. Both
    // branches meet at 1.
    return u <= 0.5f ? u * 0.7f + 0.65f : (u - 0.5f) + 1.0f;
}

void QVHDRExposureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                  QVPreprocessor&) {
    const float f = exposureFactor(parameterValue("Exposure"));
    qvlegacy::exposeRGB(input->data(), output->data(), input->imageWidth(), input->imageHeight(), f);
    output->setMaxHDR(input->maxHDR());
}
