#pragma once
// QVNewHDRCompressionAdaptiveEffect ("Smart Lighting" of the legacy Tone Mapping 2 group): a local
// brightness lift through a guided filter of the luma, a darkening of the inverted picture when
// negative.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVNewHDRCompressionAdaptiveEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionAdaptiveEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Every input pixel is read (and the whole image scanned) before the output is written.
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
