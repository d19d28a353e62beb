#pragma once
// QVToolGraduatedNaturalDensityEffect ("Top & Bottom Lighting"): a graduated exposure filter. The
// upper part of the photograph takes the "Top" exposure factor (0.88 .. 1 .. 1.18) and the lower
// part the "Bottom" one, with a linear transition of width "Blend" around a line placed by
// "Shift" and tilted by "Rotation". The line is fixed on the uncropped original, so crops and
// zoomed previews show it on the same spot. Every slider counts; R, G, B are limited to [0, 1].

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVToolGraduatedNaturalDensityEffect : public QVEffect {
    QV_EFFECT_CLASS(QVToolGraduatedNaturalDensityEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool canProcessInPlace() const override { return true; }

    // What the canvas overlay reads: the tilt in radians (-pi/2..pi/2), shift and blend in 0..1.
    double rotation() const;
    double shift() const;
    double blend() const;

    // Weight of the top factor at position p across the line s, transition width b.
    static float blendFunction(float p, float s, float b);
    static float exposureFactor(float sliderValue);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
