#pragma once
// QVColorFilterGroup ("Color Filter"): saturation and luminance of six hue bands.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVColorFilterGroup : public QVGroup {
    QV_GROUP_CLASS(QVColorFilterGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
