#pragma once
// QVStructureGroup ("Structure"): clarity, structure and micro structure, in this order.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVStructureGroup : public QVGroup {
    QV_GROUP_CLASS(QVStructureGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
