#pragma once
// QVMicroStructureEffect: the luminance micro-contrast method with one Amount for all three tonal
// zones; the luminance is clamped to [0, 1] and A becomes 1. No group lists it; archived groups of
// older versions may still hold it.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVMicroStructureEffect : public QVEffect {
    QV_EFFECT_CLASS(QVMicroStructureEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool writesAlpha() const override { return true; }
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
