#pragma once
// The groups and effects of this module, registered by class name so that default layer stacks
// are made by name and archives bring them back. Call once before either (idempotent,
// thread-safe); it also registers the effect model's own classes.
//
//   QVNewHDRCompressionGroup  "Tone Mapping": QVNewHDRCompressionEffect, QVRawDenoiseColorEffect,
//                             QVDenoiseCoarseEffect, QVDenoiseEffect, QVSmoothAreaEffect,
//                             QVHMSFilterEffect
//   QVToneGroup               "Tone": QVDynBrightnessEffect, QVNewHDRCompressionHSEffect,
//                             QVNewHDRCompressionShadowsEffect, QVBlackWhiteClippingEffect,
//                             QVContrastEffect
//   QVStructureGroup          "Structure": QVNewHDRCompressionClarityEffect,
//                             QVNewHDRCompressionStructureEffect, QVNewHDRCompressionMStructureEffect
//   QVSmartBlurGroup          "HDR Denoise": QVSmartBlurEffect
//   QVDepthGroup              "Image Radiance": QVDepthEffect
//   QVColorGroupS             "Color": QVSaturationEffect, QVVibranceEffectS, QVColorContrastEffect,
//                             QVWhiteBalanceEffect
//   QVDetailsGroup            "Details": QVDetailsEffect
//   QVGlowGroup               "Glow": QVGlowEffect
//   QVToolGraduatedNaturalDensityGroup "Top & Bottom Lighting": QVToolGraduatedNaturalDensityEffect
//   QVCurveGroup              "Tone Curve": QVCurveEffect (made by class name)
//   QVColorFilterGroup        "Color Filter": QVChannelsEffect
//   QVSplitToningGroup        "Color Toning": QVSplitToningEffect (with swatch presets)
//   QVVignetteGroup           "Vignette": QVVignetteEffect
//   QVFinalGroup              "Layer": QVFinalEffect (blend mode, opacity, mask)
// and, for groups of older documents and layer textures: QVHueEffect, QVVibranceEffect,
// QVSmartSaturationEffect, QVBrightnessEffect, QVDirtAndScratchesEffect.
//   Legacy groups and effects of older documents: QVLegacyGroups.h

#include "layergroups/QVColorFilterGroup/QVChannelsEffect.h"
#include "layergroups/QVColorFilterGroup/QVColorFilterGroup.h"
#include "layergroups/QVColorGroupS/QVColorEffects.h"
#include "layergroups/QVColorGroupS/QVColorGroupS.h"
#include "layergroups/QVColorGroupS/QVWhiteBalanceEffect.h"
#include "layergroups/QVCurveGroup/QVCurveEffect.h"
#include "layergroups/QVCurveGroup/QVCurveGroup.h"
#include "layergroups/QVCurveGroup/QVToneCurve.h"
#include "layergroups/QVDepthGroup/QVDepthEffect.h"
#include "layergroups/QVDepthGroup/QVDepthGroup.h"
#include "layergroups/QVDetailsGroup/QVDetailsEffect.h"
#include "layergroups/QVDetailsGroup/QVDetailsGroup.h"
#include "layergroups/QVDirtAndScratchesGroup/QVDirtAndScratchesEffect.h"
#include "layergroups/QVFinalGroup/QVFinalEffect.h"
#include "layergroups/QVFinalGroup/QVFinalGroup.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"
#include "layergroups/QVGlowGroup/QVGlowEffect.h"
#include "layergroups/QVGlowGroup/QVGlowGroup.h"
#include "layergroups/QVNewHDRCompressionGroup/QVDenoiseEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVHMSFilterEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionGroup.h"
#include "layergroups/QVNewHDRCompressionGroup/QVRawDenoiseColorEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"
#include "layergroups/QVSmartBlurGroup/QVSmartBlurEffect.h"
#include "layergroups/QVSmartBlurGroup/QVSmartBlurGroup.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningEffect.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningGroup.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"
#include "layergroups/QVStructureGroup/QVStructureEffects.h"
#include "layergroups/QVStructureGroup/QVStructureGroup.h"
#include "layergroups/QVToneGroup/QVToneEffects.h"
#include "layergroups/QVVignetteGroup/QVVignetteEffect.h"
#include "layergroups/QVVignetteGroup/QVVignetteGroup.h"
#include "layergroups/QVToneGroup/QVToneGroup.h"
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityGroup.h"

#include <string>
#include <vector>

void QVRegisterLayerGroupClasses();

// Class names of the groups a new layer gets, in processing order: the tone groups (the
// tone-mapping group only on the first layer, index 0), then the twelve adjustment groups ending
// with the "Layer" group. 14 names for the first layer, 13 for later ones.
std::vector<std::string> QVNewLayerGroupClassNames(std::int64_t layerIndex);
// Those groups, made by name (registering the classes first): the tone-mapping group collapsed,
// every effect at its defaults for the layer index.
std::vector<QVGroup::Ref> QVMakeNewLayerGroups(std::int64_t layerIndex);
