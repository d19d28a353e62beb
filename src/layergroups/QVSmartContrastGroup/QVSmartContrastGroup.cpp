#include "layergroups/QVSmartContrastGroup/QVSmartContrastGroup.h"

#include "layergroups/QVSmartContrastGroup/QVSmartContrastEffect.h"

std::string QVSmartContrastGroup::name() const { return QVLocalizedString("Pro Contrast"); }

std::vector<QVEffect::Ref> QVSmartContrastGroup::defaultEffects() const {
    return {std::make_shared<QVSmartContrastEffect>()};
}
