/*
 * Gives the vignette group its localized name and one new QVVignetteEffect as its default effect.
 */
#include "layergroups/QVVignetteGroup/QVVignetteGroup.h"

#include "layergroups/QVVignetteGroup/QVVignetteEffect.h"

std::string QVVignetteGroup::name() const { return QVLocalizedString("Vignette"); }

std::vector<QVEffect::Ref> QVVignetteGroup::defaultEffects() const { return {std::make_shared<QVVignetteEffect>()}; }
