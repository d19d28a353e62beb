#pragma once
// QVDenoiseGroup ("Noise Reduction"): coarse and fine denoise and the zone filter. Only older documents and presets
// bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVDenoiseGroup : public QVGroup {
    QV_GROUP_CLASS(QVDenoiseGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
