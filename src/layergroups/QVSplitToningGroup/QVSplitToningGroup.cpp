/*
 * Supplies the group's localized title and a default list whose only effect is built anew each
 * call.
 */
#include "layergroups/QVSplitToningGroup/QVSplitToningGroup.h"

#include "layergroups/QVSplitToningGroup/QVSplitToningEffect.h"

std::string QVSplitToningGroup::name() const { return QVLocalizedString("Color Toning"); }

std::vector<QVEffect::Ref> QVSplitToningGroup::defaultEffects() const { return {std::make_shared<QVSplitToningEffect>()}; }
