#include "layergroups/QVUngroupedEffects/QVExposureEffect.h"

#include "kernels/exposure.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVExposureEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Exposure"), -100, 100, 0, identifierForKey("Exposure"),
                                           true)};
}

float QVExposureEffect::exposureFactor(float v) {
    const float u = qvlegacy::unitValue(v);
    return u <= 0.5f ? u * 0.2f + 0.9f : (u - 0.5f) * 0.2f + 1.0f;
}

void QVExposureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    const float f = exposureFactor(parameterValue("Exposure"));
    const std::uint64_t W = input->imageWidth();
    const float* in = input->data();
    float* out = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) {
        for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
            for (int c = 1; c < 4; ++c) out[i + c] = apply_exposure(in[i + c], f, 0.9f, 0.5f);
    });
}
