/*
 * Gives the group its localized title and makes a new effect object on each request.
 */
#include "layergroups/QVDeJPEGGroup/QVDeJPEGGroup.h"

#include "layergroups/QVDeJPEGGroup/QVDeJPEGEffect.h"

std::string QVDeJPEGGroup::name() const { return QVLocalizedString("DeJPEG"); }

std::vector<QVEffect::Ref> QVDeJPEGGroup::defaultEffects() const { return {std::make_shared<QVDeJPEGEffect>()}; }
