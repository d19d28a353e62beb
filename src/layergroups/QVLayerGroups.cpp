#include "layergroups/QVLayerGroups.h"

#include <mutex>

#include "effects/QVClassRegistry.h"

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
        // Legacy: only older documents bring this one back.
        QVRegisterEffectClass<QVDeJPEGEffect>();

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
    });
}
