#pragma once
// QVDeJPEGGroup ("DeJPEG"): smoothing of uniform areas with visible sliders. Only older documents and presets bring it
// back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVDeJPEGGroup : public QVGroup {
    QV_GROUP_CLASS(QVDeJPEGGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
