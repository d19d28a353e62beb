#pragma once
// QVBiColorEffect ("Bi-Color"): a two-colour graduated filter. A linear ramp fixed on the uncropped
// original blends a first colour into a second one; the blend is soft-lit onto the picture in a
// gamma 2.4 space, darkened by the colours' intensities and mixed in by Opacity (the master
// slider). A is the input's; colours are not clamped.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVBiColorEffect : public QVEffect {
    QV_EFFECT_CLASS(QVBiColorEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("opacity"); }
    bool canProcessInPlace() const override { return true; }

    // The filter colour of a hue fraction h and saturation s: the pure hue moved towards white.
    static void filterColor(float h, float s, float rgb[3]);
    // One channel: linearised g, filter colour C, darkening k, opacity op -> display value.
    static float blendChannel(float value, float C, float k, float op);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
