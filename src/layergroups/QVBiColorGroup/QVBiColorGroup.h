#pragma once
// QVBiColorGroup ("Bi-Color"): two-colour graduated filter. Only older documents and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVBiColorGroup : public QVGroup {
    QV_GROUP_CLASS(QVBiColorGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
