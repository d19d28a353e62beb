#pragma once
// QVNewHDRCompressionStructureGroup ("Structure"): the structure effects as a group of their own, from documents that
// kept them apart from tone mapping. Only older documents and presets bring it back.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVNewHDRCompressionStructureGroup : public QVGroup {
    QV_GROUP_CLASS(QVNewHDRCompressionStructureGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    // Switched off it never runs, even with an effect that refuses the bypass.
    bool needsProcessingForData(const QVCamData& camData) const override;
    bool skipForNonOriginalImage() const override { return true; }
};
