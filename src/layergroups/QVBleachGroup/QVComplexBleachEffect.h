#pragma once
// QVComplexBleachEffect ("Bleach Bypass"): local contrast from a local Laplacian filter of the
// luminance, a brightness curve, saturation, an overlay of the picture with its own luminance and a
// contrast mix, faded in by Amount (the master slider; the others count only while it is not 0).
// Each output pixel depends on its input pixel and the filtered luminance only; A is the input's.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVComplexBleachEffect : public QVEffect {
    QV_EFFECT_CLASS(QVComplexBleachEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("bleachOpacity"); }
    bool canProcessInPlace() const override { return true; }

    // Local Laplacian (8 levels, alpha 1/7, beta 0.9) in place on a plane; false when the filter
    // fails (the plane is then unchanged).
    static bool applyLuminanceFilter(float* plane, int width, int height);
    // The brightness curve (1 - e^(-br x)) / (1 - e^(-br)); x itself when br is 0.
    static float brightnessCurve(float x, float br);

    struct Settings {
        float brightness, saturation, contrast, localContrast, amount;
    };
    // The working values of the sliders.
    static Settings settingsFor(float brightness, float saturation, float contrast, float localContrast, float amount);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
