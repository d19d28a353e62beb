/*
 * Supplies the group's localized title and its starting effects. Each call of defaultEffects makes
 * new effect objects, so two lists it returns have no effect object in common.
 */
#include "layergroups/QVFinalTouchesGroup/QVFinalTouchesGroup.h"

#include "layergroups/QVColorGroupS/QVColorEffects.h"
#include "layergroups/QVFinalTouchesGroup/QVGrainEffect.h"
#include "layergroups/QVToneGroup/QVToneEffects.h"
#include "layergroups/QVVignetteGroup/QVVignetteEffect.h"

std::string QVFinalTouchesGroup::name() const { return QVLocalizedString("Final Touches"); }

std::vector<QVEffect::Ref> QVFinalTouchesGroup::defaultEffects() const {
    return {std::make_shared<QVBrightnessEffect>(), std::make_shared<QVContrastEffect>(),
            std::make_shared<QVVignetteEffect>(), std::make_shared<QVGrainEffect>()};
}
