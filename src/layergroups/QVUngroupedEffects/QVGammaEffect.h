#pragma once
// QVGammaEffect: gamma 0.1..5 through the gamma kernel; 1 at the default slider.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVGammaEffect : public QVEffect {
    QV_EFFECT_CLASS(QVGammaEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    static float gamma(float value);
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
