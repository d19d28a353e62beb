#pragma once
// QVSoftContrastEffect: the smart-contrast kernel; it runs whenever it is not bypassed, 0 included.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVSoftContrastEffect : public QVEffect {
    QV_EFFECT_CLASS(QVSoftContrastEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    static float kernelAmount(float value);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
