#pragma once
// QVVignetteGroup ("Vignette"): darkening or lightening outside a feathered shape around a placed centre.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVVignetteGroup : public QVGroup {
    QV_GROUP_CLASS(QVVignetteGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
