/*
 * Supplies the display name and a new list of four effects, with QVVibranceEffectS in the place
 * QVColorGroup gives to QVVibranceEffect.
 */
#include "layergroups/QVColorGroupS/QVColorGroupS.h"

#include "layergroups/QVColorGroupS/QVColorEffects.h"
#include "layergroups/QVColorGroupS/QVWhiteBalanceEffect.h"

std::string QVColorGroupS::name() const { return QVLocalizedString("Color"); }

std::vector<QVEffect::Ref> QVColorGroupS::defaultEffects() const {
    return {std::make_shared<QVSaturationEffect>(), std::make_shared<QVVibranceEffectS>(),
            std::make_shared<QVColorContrastEffect>(), std::make_shared<QVWhiteBalanceEffect>()};
}
