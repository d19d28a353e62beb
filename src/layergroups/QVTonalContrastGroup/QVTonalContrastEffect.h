#pragma once
// QVTonalContrastEffect ("Micro Structure"): luminance local contrast per tonal zone against a
// bilateral base, kept off strong edges; R, G, B are scaled by the ratio of new to old luminance and
// A becomes 1. Softness and Amount count only while a zone slider is away from 0. The luminance and
// its base of the last pass stay with the effect until the next pass.

#include <mutex>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "layergroups/QVLegacyEffectsSupport.h"

class QVTonalContrastEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTonalContrastEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    bool writesAlpha() const override { return true; }
    bool canProcessInPlace() const override { return true; }

    // Luminance (0) and base (1) of the last pass, W x H floats each; null before the first pass.
    const float* pixelsDetails(int plane) const;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;

private:
    mutable std::mutex detailsMutex_;
    qvlegacy::MicroPlanes details_;
};
