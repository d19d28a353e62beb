/*
 * Gives the group its localized name and a default list of one newly made QVDepthEffect.
 */
#include "layergroups/QVDepthGroup/QVDepthGroup.h"

#include "layergroups/QVDepthGroup/QVDepthEffect.h"

std::string QVDepthGroup::name() const { return QVLocalizedString("Image Radiance"); }

std::vector<QVEffect::Ref> QVDepthGroup::defaultEffects() const { return {std::make_shared<QVDepthEffect>()}; }
