#pragma once
// QVTonalMappingGroup ("Tone Mapping"): the tone mapping of older documents (a different class from the current "Tone
// Mapping" group). Only older documents and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVTonalMappingGroup : public QVGroup {
    QV_GROUP_CLASS(QVTonalMappingGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    // Switched off it never runs, even with an effect that refuses the bypass.
    bool needsProcessingForData(const QVCamData& camData) const override;
    bool skipForNonOriginalImage() const override { return true; }
};
