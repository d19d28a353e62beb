/*
 * Supplies the group's localized name and, on each call, a list with one newly made micro-contrast
 * effect.
 */
#include "layergroups/QVTonalContrastGroup/QVTonalContrastGroup.h"

#include "layergroups/QVTonalContrastGroup/QVTonalContrastEffect.h"

std::string QVTonalContrastGroup::name() const { return QVLocalizedString("Micro Structure"); }

std::vector<QVEffect::Ref> QVTonalContrastGroup::defaultEffects() const {
    return {std::make_shared<QVTonalContrastEffect>()};
}
