/*
 * Lines up the denoise chain, from colour through coarse and fine luminance denoise to area
 * smoothing and the zone filter, and ties its running to the group's switch.
 */
#include "layergroups/QVNewHDRCompressionDenoiseGroup/QVNewHDRCompressionDenoiseGroup.h"

#include "layergroups/QVNewHDRCompressionGroup/QVDenoiseEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVHMSFilterEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVRawDenoiseColorEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"

std::string QVNewHDRCompressionDenoiseGroup::name() const { return QVLocalizedString("Denoise"); }

std::vector<QVEffect::Ref> QVNewHDRCompressionDenoiseGroup::defaultEffects() const {
    // The zone filter comes last because it weighs the picture left by the effects before it
    // against an earlier snapshot.
    return {std::make_shared<QVRawDenoiseColorEffect>(), std::make_shared<QVDenoiseCoarseEffect>(),
            std::make_shared<QVDenoiseEffect>(), std::make_shared<QVSmoothAreaEffect>(),
            std::make_shared<QVHMSFilterEffect>()};
}

bool QVNewHDRCompressionDenoiseGroup::needsProcessingForData(const QVCamData& camData) const {
    return QVGroup::needsProcessingForData(camData) && enabled();
}
