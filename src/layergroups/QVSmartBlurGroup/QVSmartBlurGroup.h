#pragma once
// QVSmartBlurGroup ("HDR Denoise"): edge-aware smoothing of noise and fine texture.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVSmartBlurGroup : public QVGroup {
    QV_GROUP_CLASS(QVSmartBlurGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
