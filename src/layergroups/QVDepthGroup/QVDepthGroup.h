#pragma once
// QVDepthGroup ("Image Radiance"): a blurred copy of the picture laid over it in overlay mode.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVDepthGroup : public QVGroup {
    QV_GROUP_CLASS(QVDepthGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
