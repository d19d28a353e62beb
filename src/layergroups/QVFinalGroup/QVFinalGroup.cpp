/*
 * Gives a layer's closing group its localized title and a newly made effect.
 */
#include "layergroups/QVFinalGroup/QVFinalGroup.h"

#include "layergroups/QVFinalGroup/QVFinalEffect.h"

std::string QVFinalGroup::name() const { return QVLocalizedString("Layer"); }

std::vector<QVEffect::Ref> QVFinalGroup::defaultEffects() const { return {std::make_shared<QVFinalEffect>()}; }
