#pragma once
// QVToneGroup ("Tone"): global and local brightness control after tone mapping. Every layer has
// it; on the first layer it follows the tone-mapping group.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVToneGroup : public QVGroup {
    QV_GROUP_CLASS(QVToneGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
