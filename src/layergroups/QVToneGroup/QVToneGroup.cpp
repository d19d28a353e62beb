/*
 * Supplies the Tone group's localized name and its default list of five effects, building new
 * effect objects on each call, so no two lists share instances.
 */
#include "layergroups/QVToneGroup/QVToneGroup.h"

#include "layergroups/QVToneGroup/QVToneEffects.h"

std::string QVToneGroup::name() const { return QVLocalizedString("Tone"); }

std::vector<QVEffect::Ref> QVToneGroup::defaultEffects() const {
    return {std::make_shared<QVDynBrightnessEffect>(), std::make_shared<QVNewHDRCompressionHSEffect>(),
            std::make_shared<QVNewHDRCompressionShadowsEffect>(), std::make_shared<QVBlackWhiteClippingEffect>(),
            std::make_shared<QVContrastEffect>()};
}
