/*
 * Gives the group its localized name and black and white clipping as its sole default effect.
 */
#include "layergroups/QVPostTMGroup/QVPostTMGroup.h"

#include "layergroups/QVToneGroup/QVToneEffects.h"

std::string QVPostTMGroup::name() const { return QVLocalizedString("Post TM"); }

std::vector<QVEffect::Ref> QVPostTMGroup::defaultEffects() const {
    return {std::make_shared<QVBlackWhiteClippingEffect>()};
}
