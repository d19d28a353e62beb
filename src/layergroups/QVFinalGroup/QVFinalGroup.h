#pragma once
// QVFinalGroup ("Layer"): the last group of every layer, holding the layer effect. The layer
// recognises it by class: switching it off switches the layer off. It runs on every render.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVFinalGroup : public QVGroup {
    QV_GROUP_CLASS(QVFinalGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
