/*
 * Names the group, supplies its one effect, and lets it run only when the base class asks for
 * processing and the group is enabled.
 */
#include "layergroups/QVTonalMappingGroup/QVTonalMappingGroup.h"

#include "layergroups/QVTonalMappingGroup/QVTonalMappingEffect.h"

std::string QVTonalMappingGroup::name() const { return QVLocalizedString("Tone Mapping"); }

std::vector<QVEffect::Ref> QVTonalMappingGroup::defaultEffects() const {
    return {std::make_shared<QVTonalMappingEffect>()};
}

bool QVTonalMappingGroup::needsProcessingForData(const QVCamData& camData) const {
    return QVGroup::needsProcessingForData(camData) && enabled();
}
