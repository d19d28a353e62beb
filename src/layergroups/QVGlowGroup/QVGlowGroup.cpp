/*
 * Names the group and gives each caller a newly made glow effect.
 */
#include "layergroups/QVGlowGroup/QVGlowGroup.h"

#include "layergroups/QVGlowGroup/QVGlowEffect.h"

std::string QVGlowGroup::name() const { return QVLocalizedString("Glow"); }

std::vector<QVEffect::Ref> QVGlowGroup::defaultEffects() const { return {std::make_shared<QVGlowEffect>()}; }
