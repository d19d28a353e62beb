#pragma once
// QVNewHDRCompression2Group ("Tone Mapping 2"): the second tone-mapping stage of older documents. Only older documents
// and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVNewHDRCompression2Group : public QVGroup {
    QV_GROUP_CLASS(QVNewHDRCompression2Group)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    // Switched off it never runs, even with an effect that refuses the bypass.
    bool needsProcessingForData(const QVCamData& camData) const override;
    bool skipForNonOriginalImage() const override { return true; }
};
