/*
 * Feeds three sliders to the shared micro-contrast routine, which does all the pixel work.
 * Softness and Strength pass through their own shared mappings first, while Amount is scaled here.
 */
#include "layergroups/QVUngroupedEffects/QVMicroStructureEffect.h"

#include "layergroups/QVLegacyEffectsSupport.h"

std::vector<QVParameter::Ref> QVMicroStructureEffect::defaultParameters() {
    auto slider = [this](const char* name, const char* key, float def) {
        return QVParameter::parameterWithName(QVLocalizedString(name), 0, 100, def, identifierForKey(key));
    };
    return {QVSepparatorParameter::parameterWithName(QVLocalizedString("Micro-Structure"), false),
            slider("Amount", "AmountM", 0), slider("Softness", "SoftnessM", 50), slider("Strength", "StrengthM", 50)};
}

void QVMicroStructureEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                     QVPreprocessor& pre) {
    qvlegacy::ZoneValues amount;
    // Only the midtones field is set, and it goes with the SingleAmount mode passed below; another
    // mode would need the other zones filled in too. Amount 50 gives 0.477 and 100 gives 0.954.
    amount.midtones = 0.954f * parameterValue("AmountM") / 100.0f;
    qvlegacy::microContrast(input->data(), output->data(), input->imageWidth(), input->imageHeight(),
                            qvlg::renderRatio(pre), qvlegacy::microSoftness(parameterValue("SoftnessM")),
                            qvlegacy::microStrength(parameterValue("StrengthM")), true,
                            qvlegacy::MicroWeight::SingleAmount, amount);
}
