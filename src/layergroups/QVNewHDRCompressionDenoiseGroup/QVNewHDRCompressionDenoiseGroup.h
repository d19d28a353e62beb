#pragma once
// QVNewHDRCompressionDenoiseGroup ("Denoise"): the denoise chain as a group of its own. Only older documents and
// presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVNewHDRCompressionDenoiseGroup : public QVGroup {
    QV_GROUP_CLASS(QVNewHDRCompressionDenoiseGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    // Switched off it never runs, even with an effect that refuses the bypass.
    bool needsProcessingForData(const QVCamData& camData) const override;
    bool skipForNonOriginalImage() const override { return true; }
};
