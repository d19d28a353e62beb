/*
 * Gives the group its localized title and its one default effect, the graduated exposure filter,
 * built anew on each call to defaultEffects.
 */
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityGroup.h"

#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"

std::string QVToolGraduatedNaturalDensityGroup::name() const { return QVLocalizedString("Top & Bottom Lighting"); }

std::vector<QVEffect::Ref> QVToolGraduatedNaturalDensityGroup::defaultEffects() const { return {std::make_shared<QVToolGraduatedNaturalDensityEffect>()}; }
