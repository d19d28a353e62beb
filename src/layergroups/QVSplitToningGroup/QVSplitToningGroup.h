#pragma once
// QVSplitToningGroup ("Color Toning"): split toning of highlights and shadows, with swatch presets.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVSplitToningGroup : public QVGroup {
    QV_GROUP_CLASS(QVSplitToningGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
