#pragma once
// The groups and effects that only older documents and presets bring back: they are never put into
// a new layer, but must decode by class name, render and archive again unchanged.
// QVRegisterLayerGroupClasses() registers them; QVRegisterLegacyGroupClasses() is its part for
// these classes (idempotent, thread-safe).
//
// Groups (effects in processing order; the effects of the current groups are reused):
//   QVNewHDRCompressionStructureGroup  "Structure": the three structure effects
//   QVNewHDRCompression2Group          "Tone Mapping 2": highlights/midtones, shadows, whites/blacks,
//                                      QVNewHDRCompressionContrastEffect, ...SmartContrastEffect,
//                                      ...AdaptiveEffect
//   QVNewHDRCompressionDenoiseGroup    "Denoise": the denoise chain of the tone-mapping group
//   QVTonalMappingGroup                "Tone Mapping": QVTonalMappingEffect (pass-through, never
//                                      bypassed; a class apart from the current tone-mapping group)
//   QVHDREffectsGroup                  "Tonal Compression": QVHDRTonalEffect (never bypassed)
//   QVPostTMGroup                      "Post TM": whites/blacks
// All but the last never run while switched off and are skipped by layers whose source is the
// layers below.

#include <string>
#include <vector>

#include "layergroups/QVBiColorGroup/QVBiColorEffect.h"
#include "layergroups/QVBiColorGroup/QVBiColorGroup.h"
#include "layergroups/QVBleachGroup/QVBleachGroup.h"
#include "layergroups/QVBleachGroup/QVComplexBleachEffect.h"
#include "layergroups/QVColorGroup/QVColorGroup.h"
#include "layergroups/QVDeJPEGGroup/QVDeJPEGEffect.h"
#include "layergroups/QVDeJPEGGroup/QVDeJPEGGroup.h"
#include "layergroups/QVDenoiseGroup/QVDenoiseGroup.h"
#include "layergroups/QVFinalTouchesGroup/QVGrainEffect.h"
#include "layergroups/QVHDREffectsGroup/QVHDREffectsGroup.h"
#include "layergroups/QVHDREffectsGroup/QVHDRTonalEffect.h"
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompression2Group.h"
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionAdaptiveEffect.h"
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionContrastEffect.h"
#include "layergroups/QVNewHDRCompression2Group/QVNewHDRCompressionSmartContrastEffect.h"
#include "layergroups/QVNewHDRCompressionDenoiseGroup/QVNewHDRCompressionDenoiseGroup.h"
#include "layergroups/QVNewHDRCompressionStructureGroup/QVNewHDRCompressionStructureGroup.h"
#include "layergroups/QVPostTMGroup/QVPostTMGroup.h"
#include "layergroups/QVSharpenGroup/QVSharpenEffect.h"
#include "layergroups/QVSharpenGroup/QVSharpenGroup.h"
#include "layergroups/QVSmartContrastGroup/QVSmartContrastEffect.h"
#include "layergroups/QVSmartContrastGroup/QVSmartContrastGroup.h"
#include "layergroups/QVTonalContrastGlobalGroup/QVTonalContrastGlobalEffect.h"
#include "layergroups/QVTonalContrastGlobalGroup/QVTonalContrastGlobalGroup.h"
#include "layergroups/QVTonalContrastGroup/QVTonalContrastEffect.h"
#include "layergroups/QVTonalContrastGroup/QVTonalContrastGroup.h"
#include "layergroups/QVTonalMappingGroup/QVTMOProgressManager.h"
#include "layergroups/QVTonalMappingGroup/QVTonalMappingEffect.h"
#include "layergroups/QVTonalMappingGroup/QVTonalMappingGroup.h"
#include "layergroups/QVUngroupedEffects/QVClarityEffect.h"
#include "layergroups/QVUngroupedEffects/QVExposureEffect.h"
#include "layergroups/QVUngroupedEffects/QVGammaEffect.h"
#include "layergroups/QVUngroupedEffects/QVHDRExposureEffect.h"
#include "layergroups/QVUngroupedEffects/QVHDRHighlightsShadowsEffect.h"
#include "layergroups/QVUngroupedEffects/QVHighlightsEffect.h"
#include "layergroups/QVUngroupedEffects/QVMicroStructureEffect.h"
#include "layergroups/QVUngroupedEffects/QVShadowsEffect.h"
#include "layergroups/QVUngroupedEffects/QVSoftContrastEffect.h"
#include "layergroups/QVUngroupedEffects/QVStructureEffect.h"
#include "layergroups/QVUngroupedEffects/QVTonalMapEffect.h"
#include "layergroups/QVUngroupedEffects/QVWhitesBlacksEffect.h"
#include "layergroups/QVWhiteBalanceGroup/QVWhiteBalanceGroup.h"
#include "layergroups/QVZoomBlurGroup/QVZoomBlurEffect.h"
#include "layergroups/QVZoomBlurGroup/QVZoomBlurGroup.h"
#include "layergroups/QVFinalTouchesGroup/QVFinalTouchesGroup.h"
#include "layergroups/QVDirtAndScratchesGroup/QVDirtAndScratchesGroup.h"

template <class... Classes>
struct QVClassList {};

using QVLegacyGroupClasses =
    QVClassList<QVNewHDRCompressionStructureGroup, QVNewHDRCompression2Group, QVNewHDRCompressionDenoiseGroup,
                QVTonalMappingGroup, QVHDREffectsGroup, QVPostTMGroup, QVSmartContrastGroup, QVSharpenGroup,
                QVDenoiseGroup, QVDeJPEGGroup, QVBiColorGroup, QVBleachGroup, QVZoomBlurGroup, QVTonalContrastGroup,
                QVTonalContrastGlobalGroup, QVColorGroup, QVWhiteBalanceGroup,
                                         QVFinalTouchesGroup, QVDirtAndScratchesGroup>;

// Effects of the legacy groups that no current group holds, and effects that no group lists but
// archived groups may hold.
using QVLegacyEffectClasses =
    QVClassList<QVNewHDRCompressionContrastEffect, QVNewHDRCompressionSmartContrastEffect,
                QVNewHDRCompressionAdaptiveEffect, QVTonalMappingEffect, QVHDRTonalEffect, QVSmartContrastEffect,
                QVSharpenEffect, QVDeJPEGEffect, QVBiColorEffect, QVComplexBleachEffect, QVZoomBlurEffect,
                QVGrainEffect, QVTonalContrastEffect, QVTonalContrastGlobalEffect,
                // held by no group
                QVHDRExposureEffect, QVExposureEffect, QVSoftContrastEffect, QVHighlightsEffect, QVTonalMapEffect,
                QVWhitesBlacksEffect, QVGammaEffect, QVShadowsEffect, QVHDRHighlightsShadowsEffect, QVStructureEffect,
                QVMicroStructureEffect, QVClarityEffect>;

void QVRegisterLegacyGroupClasses();

// Class names of the two lists, in list order.
std::vector<std::string> QVLegacyGroupClassNames();
std::vector<std::string> QVLegacyEffectClassNames();
