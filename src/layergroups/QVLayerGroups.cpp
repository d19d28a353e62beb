#include "layergroups/QVLayerGroups.h"

#include <mutex>

#include "effects/QVClassRegistry.h"
#include "layergroups/QVLegacyGroups.h"

void QVRegisterLayerGroupClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        QVRegisterEffectModelClasses();
        QVRegisterGroupClass<QVNewHDRCompressionGroup>();
        QVRegisterEffectClass<QVNewHDRCompressionEffect>();
        QVRegisterEffectClass<QVRawDenoiseColorEffect>();
        QVRegisterEffectClass<QVDenoiseCoarseEffect>();
        QVRegisterEffectClass<QVDenoiseEffect>();
        QVRegisterEffectClass<QVSmoothAreaEffect>();
        QVRegisterEffectClass<QVHMSFilterEffect>();

        QVRegisterGroupClass<QVToneGroup>();
        QVRegisterEffectClass<QVDynBrightnessEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionHSEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionShadowsEffect>();
        QVRegisterEffectClass<QVBlackWhiteClippingEffect>();
        QVRegisterEffectClass<QVContrastEffect>();

        QVRegisterGroupClass<QVStructureGroup>();
        QVRegisterEffectClass<QVNewHDRCompressionClarityEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionStructureEffect>();
        QVRegisterEffectClass<QVNewHDRCompressionMStructureEffect>();

        QVRegisterLegacyGroupClasses();
    });
}
