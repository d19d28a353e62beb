/*
 * Gives the group its localized title and, on each call, new effect objects in a fixed order:
 * coarse denoise, fine denoise, zone filter.
 */
#include "layergroups/QVDenoiseGroup/QVDenoiseGroup.h"

#include "layergroups/QVNewHDRCompressionGroup/QVDenoiseEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVHMSFilterEffect.h"

std::string QVDenoiseGroup::name() const { return QVLocalizedString("Noise Reduction"); }

std::vector<QVEffect::Ref> QVDenoiseGroup::defaultEffects() const {
    return {std::make_shared<QVDenoiseCoarseEffect>(), std::make_shared<QVDenoiseEffect>(),
            std::make_shared<QVHMSFilterEffect>()};
}
