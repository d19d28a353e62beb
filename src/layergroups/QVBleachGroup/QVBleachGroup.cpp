/*
 * Supplies the group's localized name and a list holding one newly made bleach bypass effect.
 */
#include "layergroups/QVBleachGroup/QVBleachGroup.h"

#include "layergroups/QVBleachGroup/QVComplexBleachEffect.h"

std::string QVBleachGroup::name() const { return QVLocalizedString("Bleach Bypass"); }

std::vector<QVEffect::Ref> QVBleachGroup::defaultEffects() const { return {std::make_shared<QVComplexBleachEffect>()}; }
