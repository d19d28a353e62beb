#pragma once
// QVNewHDRCompressionGroup ("Tone Mapping"): the head of the first layer's stack. It holds the
// tone-mapping operator and the denoise chain after it (colour, coarse, fine, smooth areas, zone
// filter). It is processed on every render, also while switched off (the operator then runs with
// its defaults), and skipped by layers whose source is the layers below.

#include <string>
#include <vector>

#include "effects/QVGroup.h"

class QVNewHDRCompressionGroup : public QVGroup {
    QV_GROUP_CLASS(QVNewHDRCompressionGroup)
public:
    std::string name() const override;
    std::vector<QVEffect::Ref> defaultEffects() const override;
    bool skipForNonOriginalImage() const override { return true; }
    // Switching off also empties every effect's cached image, so the next render recomputes the
    // whole group with the operator at its defaults.
    void setEnabled(bool enabled) override;
};
