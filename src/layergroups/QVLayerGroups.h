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
//   QVColorGroupS             "Color": QVSaturationEffect, QVVibranceEffectS, QVColorContrastEffect,
//                             QVWhiteBalanceEffect
//   QVFinalGroup              "Layer": QVFinalEffect (blend mode, opacity, mask)

#include "layergroups/QVColorGroupS/QVColorEffects.h"
#include "layergroups/QVColorGroupS/QVColorGroupS.h"
#include "layergroups/QVColorGroupS/QVWhiteBalanceEffect.h"
#include "layergroups/QVFinalGroup/QVFinalEffect.h"
#include "layergroups/QVFinalGroup/QVFinalGroup.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"
#include "layergroups/QVNewHDRCompressionGroup/QVDenoiseEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVHMSFilterEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionGroup.h"
#include "layergroups/QVNewHDRCompressionGroup/QVRawDenoiseColorEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVSmoothAreaEffect.h"
#include "layergroups/QVStructureGroup/QVStructureEffects.h"
#include "layergroups/QVStructureGroup/QVStructureGroup.h"
#include "layergroups/QVToneGroup/QVToneEffects.h"
#include "layergroups/QVToneGroup/QVToneGroup.h"

void QVRegisterLayerGroupClasses();
