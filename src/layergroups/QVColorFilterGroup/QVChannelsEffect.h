#pragma once
// QVChannelsEffect ("Color Filter"): saturation and luminance of six hue bands (red, yellow,
// green, cyan, blue, violet) on two tabs. A pixel takes the settings of the two bands around its
// hue, blended by its position between them. Luminance acts through the exposure curve, most in
// colourful mid-tones; saturation scales the chroma. R, G, B come out limited to [0, 1]; A stays.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVChannelsEffect : public QVEffect {
    QV_EFFECT_CLASS(QVChannelsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool canProcessInPlace() const override { return true; }

    // Slider to band factor: 0 .. 1 .. 1 + K / 2 (K = 2, or 1.4 and 4 for luminance yellow and blue).
    static float bandFactor(float value, float K = 2.0f);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
