/*
 * Supplies the group's effects in a fixed order that ends with contrast, smart contrast and the
 * adaptive lift, and lets the group run only when the base class's test and the group's own switch
 * agree.
 */
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompression2Group.h"

#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionAdaptiveEffect.h"
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionContrastEffect.h"
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionSmartContrastEffect.h"
#include "layergroups/QVToneGroup/QVToneEffects.h"

std::string QVNewHDRCompression2Group::name() const { return QVLocalizedString("Tone Mapping 2"); }

std::vector<QVEffect::Ref> QVNewHDRCompression2Group::defaultEffects() const {
    // Each call makes new effect objects, so two groups never share parameter values through this
    // list.
    return {std::make_shared<QVNewHDRCompressionHSEffect>(),
            std::make_shared<QVNewHDRCompressionShadowsEffect>(),
            std::make_shared<QVBlackWhiteClippingEffect>(),
            std::make_shared<QVNewHDRCompressionContrastEffect>(),
            std::make_shared<QVNewHDRCompressionSmartContrastEffect>(),
            std::make_shared<QVNewHDRCompressionAdaptiveEffect>()};
}

bool QVNewHDRCompression2Group::needsProcessingForData(const QVCamData& camData) const {
    return QVGroup::needsProcessingForData(camData) && enabled();
}
