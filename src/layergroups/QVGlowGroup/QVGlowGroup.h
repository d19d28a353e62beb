#pragma once
// QVGlowGroup ("Glow"): a soft halo of the bright areas, screened over the picture.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVGlowGroup : public QVGroup {
    QV_GROUP_CLASS(QVGlowGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
