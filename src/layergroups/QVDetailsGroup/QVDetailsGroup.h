#pragma once
// QVDetailsGroup ("Details"): small, medium and large detail, overall and by tone.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVDetailsGroup : public QVGroup {
    QV_GROUP_CLASS(QVDetailsGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
