/*
 * Gives the colour filter group its display name and builds a new channels effect on each request
 * for defaults.
 */
#include "layergroups/QVColorFilterGroup/QVColorFilterGroup.h"

#include "layergroups/QVColorFilterGroup/QVChannelsEffect.h"

std::string QVColorFilterGroup::name() const { return QVLocalizedString("Color Filter"); }

std::vector<QVEffect::Ref> QVColorFilterGroup::defaultEffects() const { return {std::make_shared<QVChannelsEffect>()}; }
