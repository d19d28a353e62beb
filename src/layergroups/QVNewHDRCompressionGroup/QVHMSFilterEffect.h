#pragma once
// QVHMSFilterEffect, the zone filter at the end of the denoise chain: per tonal zone (highlights,
// midtones, shadows) it decides how much of the current picture (after luminance denoise and
// smoothing) to keep against the colour-denoise snapshot of the same pass, or the pass's blend
// image when there is no snapshot; "Details" pulls strong edges back to the snapshot.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVHMSFilterEffect : public QVEffect {
    QV_EFFECT_CLASS(QVHMSFilterEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Zone weights (shadows, midtones, highlights) of a snapshot luma, each in 0..1.
    static void zoneWeights(float luma, float* shadows, float* midtones, float* highlights);

    bool passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const override;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
