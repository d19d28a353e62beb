/*
 * Supplies the group's localized title and a default list holding one freshly made effect.
 */
#include "layergroups/QVSharpenGroup/QVSharpenGroup.h"

#include "layergroups/QVSharpenGroup/QVSharpenEffect.h"

std::string QVSharpenGroup::name() const { return QVLocalizedString("Micro Sharpness"); }

std::vector<QVEffect::Ref> QVSharpenGroup::defaultEffects() const { return {std::make_shared<QVSharpenEffect>()}; }
