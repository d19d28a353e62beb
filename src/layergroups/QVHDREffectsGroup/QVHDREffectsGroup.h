#pragma once
// QVHDREffectsGroup ("Tonal Compression"): brightness lift, smart contrast, highlights and shadows and vibrance in one
// effect. Only older documents and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVHDREffectsGroup : public QVGroup {
    QV_GROUP_CLASS(QVHDREffectsGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    // Switched off it never runs, even with an effect that refuses the bypass.
    bool needsProcessingForData(const QVCamData& camData) const override;
    bool skipForNonOriginalImage() const override { return true; }
};
