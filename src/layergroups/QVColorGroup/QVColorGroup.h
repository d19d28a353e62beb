#pragma once
// QVColorGroup ("Color"): saturation, vibrance and hue of older documents. Only older documents and presets bring it
// back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVColorGroup : public QVGroup {
    QV_GROUP_CLASS(QVColorGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
