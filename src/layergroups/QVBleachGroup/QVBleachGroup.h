#pragma once
// QVBleachGroup ("Bleach Bypass"): bleach-bypass film look. Only older documents and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVBleachGroup : public QVGroup {
    QV_GROUP_CLASS(QVBleachGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
