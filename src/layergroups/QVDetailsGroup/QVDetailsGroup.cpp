/*
 * Names the group in the user's language and makes a new QVDetailsEffect for each default list.
 */
#include "layergroups/QVDetailsGroup/QVDetailsGroup.h"

#include "layergroups/QVDetailsGroup/QVDetailsEffect.h"

std::string QVDetailsGroup::name() const { return QVLocalizedString("Details"); }

std::vector<QVEffect::Ref> QVDetailsGroup::defaultEffects() const { return {std::make_shared<QVDetailsEffect>()}; }
