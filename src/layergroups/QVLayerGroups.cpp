#include "layergroups/QVLayerGroups.h"

#include <mutex>

#include "effects/QVClassRegistry.h"
#include "layergroups/QVLegacyGroups.h"

namespace {

template <typename Group, typename... Effects>
void registerGroupAndEffects() {
    QVRegisterGroupClass<Group>();
    (QVRegisterEffectClass<Effects>(), ...);
}

// The adjustment groups a new layer carries after its tone groups, each with its effects.
void QVRegisterAdjustmentGroupClasses() {
    registerGroupAndEffects<QVSmartBlurGroup, QVSmartBlurEffect>();
    registerGroupAndEffects<QVDepthGroup, QVDepthEffect>();
    registerGroupAndEffects<QVColorGroupS, QVSaturationEffect, QVVibranceEffectS, QVColorContrastEffect,
                            QVWhiteBalanceEffect>();
    registerGroupAndEffects<QVDetailsGroup, QVDetailsEffect>();
    registerGroupAndEffects<QVGlowGroup, QVGlowEffect>();
    registerGroupAndEffects<QVToolGraduatedNaturalDensityGroup, QVToolGraduatedNaturalDensityEffect>();
    QVToneCurve::registerArchiveClasses();
    registerGroupAndEffects<QVCurveGroup, QVCurveEffect>();
    registerGroupAndEffects<QVColorFilterGroup, QVChannelsEffect>();
    QVColorFilterPreset::registerArchiveClasses();
    registerGroupAndEffects<QVSplitToningGroup, QVSplitToningEffect>();
    registerGroupAndEffects<QVVignetteGroup, QVVignetteEffect>();
    registerGroupAndEffects<QVFinalGroup, QVFinalEffect>();
    // Effects that only groups of older documents hold.
    (QVRegisterEffectClass<QVHueEffect>(), QVRegisterEffectClass<QVVibranceEffect>(),
     QVRegisterEffectClass<QVSmartSaturationEffect>(), QVRegisterEffectClass<QVBrightnessEffect>());
}

}  // namespace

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

        QVRegisterAdjustmentGroupClasses();
        QVRegisterLegacyGroupClasses();
    });
}
