#include "layergroups/QVTonalMappingGroup/QVTonalMappingEffect.h"

#include "layergroups/QVLegacyEffectsSupport.h"
#include "layergroups/QVTonalMappingGroup/QVTMOProgressManager.h"

namespace {
QVParameter::Ref setting(const std::string& key, float defaultValue, const std::string& identifier) {
    return qvlegacy::stepSlider(QVLocalizedString(key), 0, 100, defaultValue, identifier);
}
}  // namespace

std::vector<QVParameter::Ref> QVTonalMappingEffect::defaultParameters() {
    // Defaults from the classic operator's settings: integer field 0 x 10, contrast factor 2 x 10,
    // saturation factor 1 x 25, (detail factor 0.85 - 0.1) x 16.949152.
    return {setting("Strucutre", 0.0f * 10.0f, identifierForKey("Strucutre")),
            setting("Scale", 2.0f * 10.0f, identifierForKey("Scale")),
            setting("Saturation", 1.0f * 25.0f, identifierForKey("Saturation")),
            setting("Detail", (0.85f - 0.1f) * 16.949152f, identifierForKey("Detail"))};
}

void QVTonalMappingEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                   QVPreprocessor&) {
    if (input->maxHDR() > 0.0f) {
        // The settings have no operator to drive: the task only shows that the layer is working.
        auto& manager = QVTMOProgressManager::sharedManager();
        manager.beginTask();
        manager.finishTask();
    }
    // Passed through in both cases: every later stage keeps working on the picture.
    qvlg::copyPixels(*input, *output);
    output->setMaxHDR(0.0f);
}
