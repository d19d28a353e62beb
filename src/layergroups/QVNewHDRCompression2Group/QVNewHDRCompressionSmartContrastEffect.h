#pragma once
// QVNewHDRCompressionSmartContrastEffect ("HDR Look" of the legacy Tone Mapping 2 group): the
// smart-contrast kernel with the slider's sign inverted.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVNewHDRCompressionSmartContrastEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionSmartContrastEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Slider (-100..100) to the kernel's amount: 1.4 at -100, 0 at 0, -1.4 at 100.
    static float kernelAmount(float value);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
