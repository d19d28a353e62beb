/*
 * Builds the tone-mapping stage's starting effects and discards their cached images when the stage
 * is switched off.
 */
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionGroup.h"

#include "layergroups/QVNewHDRCompressionGroup/QVDenoiseEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVHMSFilterEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVRawDenoiseColorEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"

std::string QVNewHDRCompressionGroup::name() const { return QVLocalizedString("Tone Mapping"); }

// Each call creates new effect objects, so two lists never share an instance or its cached image.
std::vector<QVEffect::Ref> QVNewHDRCompressionGroup::defaultEffects() const {
    return {std::make_shared<QVNewHDRCompressionEffect>(), std::make_shared<QVRawDenoiseColorEffect>(),
            std::make_shared<QVDenoiseCoarseEffect>(),     std::make_shared<QVDenoiseEffect>(),
            std::make_shared<QVSmoothAreaEffect>(),        std::make_shared<QVHMSFilterEffect>()};
}

void QVNewHDRCompressionGroup::setEnabled(bool enabled) {
    QVGroup::setEnabled(enabled);
    // Switching on stops here and keeps the cached images. The previous state is not compared, so
    // switching off a group that is already off clears them again.
    if (enabled) return;
    for (const auto& effect : effects()) effect->setCachedImage(nullptr);
}
