#pragma once
// QVToolGraduatedNaturalDensityGroup ("Top & Bottom Lighting"): separate exposure of the upper and lower part of the photograph.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVToolGraduatedNaturalDensityGroup : public QVGroup {
    QV_GROUP_CLASS(QVToolGraduatedNaturalDensityGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
