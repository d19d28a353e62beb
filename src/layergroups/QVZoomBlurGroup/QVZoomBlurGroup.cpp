/*
 * Gives the group its localized title and a default chain of a single QVZoomBlurEffect.
 */
#include "layergroups/QVZoomBlurGroup/QVZoomBlurGroup.h"

#include "layergroups/QVZoomBlurGroup/QVZoomBlurEffect.h"

std::string QVZoomBlurGroup::name() const { return QVLocalizedString("Lens Blur"); }

std::vector<QVEffect::Ref> QVZoomBlurGroup::defaultEffects() const { return {std::make_shared<QVZoomBlurEffect>()}; }
