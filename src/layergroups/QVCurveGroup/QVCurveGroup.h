#pragma once
// QVCurveGroup ("Tone Curve"): master and per-channel tone curves.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVCurveGroup : public QVGroup {
    QV_GROUP_CLASS(QVCurveGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
