#pragma once
// QVSharpenGroup ("Micro Sharpness"): edge-masked unsharp mask on the luminance. Only older documents and presets bring
// it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVSharpenGroup : public QVGroup {
    QV_GROUP_CLASS(QVSharpenGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
};
