/*
 * Names the group and builds a new set of its three effects on each call; the list order is their
 * order in the group.
 */
#include "layergroups/QVStructureGroup/QVStructureGroup.h"

#include "layergroups/QVStructureGroup/QVStructureEffects.h"

std::string QVStructureGroup::name() const { return QVLocalizedString("Structure"); }

std::vector<QVEffect::Ref> QVStructureGroup::defaultEffects() const {
    return {std::make_shared<QVNewHDRCompressionClarityEffect>(), std::make_shared<QVNewHDRCompressionStructureEffect>(),
            std::make_shared<QVNewHDRCompressionMStructureEffect>()};
}
