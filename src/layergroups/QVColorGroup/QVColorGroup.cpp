/*
 * Supplies the group's display name and a new list of three effects: saturation, the older
 * vibrance, then hue.
 */
#include "layergroups/QVColorGroup/QVColorGroup.h"

#include "layergroups/QVColorGroupS/QVColorEffects.h"

std::string QVColorGroup::name() const { return QVLocalizedString("Color"); }

std::vector<QVEffect::Ref> QVColorGroup::defaultEffects() const {
    return {std::make_shared<QVSaturationEffect>(), std::make_shared<QVVibranceEffect>(),
            std::make_shared<QVHueEffect>()};
}
