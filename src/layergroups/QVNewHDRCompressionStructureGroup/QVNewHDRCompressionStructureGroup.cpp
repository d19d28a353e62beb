/*
 * Supplies the group's localized name and its default effects, clarity ahead of the two structure
 * effects, and ties running to the group's own switch.
 */
#include "layergroups/QVNewHDRCompressionStructureGroup/QVNewHDRCompressionStructureGroup.h"

#include "layergroups/QVStructureGroup/QVStructureEffects.h"

std::string QVNewHDRCompressionStructureGroup::name() const { return QVLocalizedString("Structure"); }

std::vector<QVEffect::Ref> QVNewHDRCompressionStructureGroup::defaultEffects() const {
    return {std::make_shared<QVNewHDRCompressionClarityEffect>(),
            std::make_shared<QVNewHDRCompressionStructureEffect>(),
            std::make_shared<QVNewHDRCompressionMStructureEffect>()};
}

bool QVNewHDRCompressionStructureGroup::needsProcessingForData(const QVCamData& camData) const {
    // The switch can only narrow the base group's answer, never widen it.
    return QVGroup::needsProcessingForData(camData) && enabled();
}
