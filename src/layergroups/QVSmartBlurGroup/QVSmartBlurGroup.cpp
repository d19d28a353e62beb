/*
 * Supplies the group's localized title and a default list whose single effect is new on each call.
 */
#include "layergroups/QVSmartBlurGroup/QVSmartBlurGroup.h"

#include "layergroups/QVSmartBlurGroup/QVSmartBlurEffect.h"

std::string QVSmartBlurGroup::name() const { return QVLocalizedString("HDR Denoise"); }

std::vector<QVEffect::Ref> QVSmartBlurGroup::defaultEffects() const { return {std::make_shared<QVSmartBlurEffect>()}; }
