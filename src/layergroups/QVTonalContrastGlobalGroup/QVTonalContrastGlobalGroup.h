#pragma once
// QVTonalContrastGlobalGroup ("Structure"): colour and luminance local contrast per tonal zone. Only older documents
// and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVTonalContrastGlobalGroup : public QVGroup {
    QV_GROUP_CLASS(QVTonalContrastGlobalGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
