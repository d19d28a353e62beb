#pragma once
// QVTonalContrastGroup ("Micro Structure"): luminance local contrast per tonal zone. Only older documents and presets
// bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVTonalContrastGroup : public QVGroup {
    QV_GROUP_CLASS(QVTonalContrastGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
