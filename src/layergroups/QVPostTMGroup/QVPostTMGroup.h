#pragma once
// QVPostTMGroup ("Post TM"): whites and blacks after tone mapping; runs like a current group. Only older documents and
// presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVPostTMGroup : public QVGroup {
    QV_GROUP_CLASS(QVPostTMGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
