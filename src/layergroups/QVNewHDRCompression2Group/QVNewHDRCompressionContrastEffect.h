#pragma once
// QVNewHDRCompressionContrastEffect ("Contrast" of the legacy Tone Mapping 2 group): global
// contrast around 0.5 with a steeper upper range than the current contrast effect; A becomes 0.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVNewHDRCompressionContrastEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionContrastEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Slider (-100..100) to the factor: 0.775 at -100, 1 at 0, 1.5 at 100.
    static float contrastFactor(float value);
    bool canProcessInPlace() const override { return true; }
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
