#pragma once
// QVSmartContrastGroup ("Pro Contrast"): contrast per tonal zone around movable pivots. Only older documents and
// presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVSmartContrastGroup : public QVGroup {
    QV_GROUP_CLASS(QVSmartContrastGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
