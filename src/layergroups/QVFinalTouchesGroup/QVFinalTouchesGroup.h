#pragma once
// QVFinalTouchesGroup ("Final Touches"): brightness, contrast, vignette and grain. Only older documents and presets
// bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVFinalTouchesGroup : public QVGroup {
    QV_GROUP_CLASS(QVFinalTouchesGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
