/*
 * Supplies the group's localized name and a list holding one newly made two-colour filter effect.
 */
#include "layergroups/QVBiColorGroup/QVBiColorGroup.h"

#include "layergroups/QVBiColorGroup/QVBiColorEffect.h"

std::string QVBiColorGroup::name() const { return QVLocalizedString("Bi-Color"); }

std::vector<QVEffect::Ref> QVBiColorGroup::defaultEffects() const { return {std::make_shared<QVBiColorEffect>()}; }
