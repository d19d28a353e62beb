/*
 * Supplies the group's localised title and its single tonal effect, and allows processing only
 * when the base group's test passes and the group is enabled.
 */
#include "layergroups/QVHDREffectsGroup/QVHDREffectsGroup.h"

#include "layergroups/QVHDREffectsGroup/QVHDRTonalEffect.h"

std::string QVHDREffectsGroup::name() const { return QVLocalizedString("Tonal Compression"); }

std::vector<QVEffect::Ref> QVHDREffectsGroup::defaultEffects() const { return {std::make_shared<QVHDRTonalEffect>()}; }

bool QVHDREffectsGroup::needsProcessingForData(const QVCamData& camData) const {
    return QVGroup::needsProcessingForData(camData) && enabled();
}
