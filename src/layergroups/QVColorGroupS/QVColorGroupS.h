#pragma once
// QVColorGroupS ("Color"): saturation, vibrance, colour contrast and white balance in one block of
// cells. Its presets carry temperature and tint as slider values.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVColorGroupS : public QVGroup {
    QV_GROUP_CLASS(QVColorGroupS)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
