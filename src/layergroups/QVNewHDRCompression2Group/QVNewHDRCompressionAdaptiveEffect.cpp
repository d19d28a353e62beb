/*
 * Turns one slider into a signed strength and hands the whole picture to the adaptiveLift kernel,
 * or copies the input when the slider rests at 0.
 */
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionAdaptiveEffect.h"

#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVNewHDRCompressionAdaptiveEffect::defaultParameters() {
    return {QVParameter::parameterWithName(QVLocalizedString("Smart Lighting"), -100, 100, 0,
                                           identifierForKey("Adaptive"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

void QVNewHDRCompressionAdaptiveEffect::process(const QVImage::Ref& input, const QVImage::Ref& output,
                                                const QVImage::Ref&, QVPreprocessor& pre) {
    const float v = parameterValue("Adaptive");
    // Maps -100..100 to -1..1: 50 gives 150 * 0.01 - 1 = 0.5. A slider at 0 gives exactly 0, which
    // the copy test below relies on.
    const float d = v != 0.0f ? (v + 100.0f) * 0.01f - 1.0f : 0.0f;
    if (d == 0.0f) {
        copyPixels(*input, *output);
        return;
    }
    qvlegacy::adaptiveLift(input->data(), output->data(), input->imageWidth(), input->imageHeight(), d,
                           renderRatio(pre), qvlegacy::LiftGain::TowardsFilter);
}
