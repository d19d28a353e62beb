#pragma once
// QVTonalContrastGlobalEffect ("Structure" of older documents), two tabs: "Global" stretches each
// colour channel against a guided-filter base with the tonal-zone weights; "Micro" then runs the
// luminance micro method on that result (A becomes 1 on that path, the input's otherwise). Each
// tab's Softness and Strength count only while one of its zone sliders is away from 0.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVTonalContrastGlobalEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTonalContrastGlobalEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    bool writesAlpha() const override { return true; }
    bool canProcessInPlace() const override { return true; }

    static float globalSoftness(float v);  // 0..2, 1 at 50
    static float globalStrength(float v);  // 0.1..2, 1 at 50

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
