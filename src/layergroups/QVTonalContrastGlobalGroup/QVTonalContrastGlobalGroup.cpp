/*
 * Supplies the group's localized name and a list holding one newly made effect, which covers both
 * of its tabs.
 */
#include "layergroups/QVTonalContrastGlobalGroup/QVTonalContrastGlobalGroup.h"

#include "layergroups/QVTonalContrastGlobalGroup/QVTonalContrastGlobalEffect.h"

std::string QVTonalContrastGlobalGroup::name() const { return QVLocalizedString("Structure"); }

std::vector<QVEffect::Ref> QVTonalContrastGlobalGroup::defaultEffects() const {
    return {std::make_shared<QVTonalContrastGlobalEffect>()};
}
