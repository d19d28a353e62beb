#pragma once
// QVTonalMappingEffect: the single effect of the legacy "Tone Mapping" group. Its four sliders keep
// the classic operator settings of older documents; the picture passes through unchanged (the
// operator itself is not part of this effect) and leaves with maxHDR 0. While it works on an HDR
// input it counts as a running task of QVTMOProgressManager. It runs whenever its group runs.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVTonalMappingEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTonalMappingEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool bypassOnDefaultParametersForCamData(const QVCamData&) const override { return false; }
    bool alwaysCacheImage() const override { return true; }
    bool canProcessInPlace() const override { return true; }
    // All four components are copied from the input.
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
