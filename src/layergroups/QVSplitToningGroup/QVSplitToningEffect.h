#pragma once
// QVSplitToningEffect ("Color Toning"): tints highlights and shadows with hues of their own,
// moves the border between them ("Balance"), can push the brightest pixels toward the highlight
// hue (lower "Protection"), keeps each pixel's luminance and mixes by "Amount" (50 and above is
// full strength). Above the sliders, eight two-colour swatch presets (a virtual custom cell,
// "SplitToningPreset"). The hue sliders are colour parameters: a picked colour becomes hue and
// saturation; the saturation tracks and represented colours follow on the main queue. R, G, B
// come out limited to [0, 1]; A stays.

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVSplitToningEffect : public QVEffect {
    QV_EFFECT_CLASS(QVSplitToningEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    bool canProcessInPlace() const override { return true; }

    // Working amount: 2v/100 up to 50, then 1.
    static float amountFactor(float value);
    static float balanceFactor(float value);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
    void observeParameter(QVParameter& parameter, std::string_view key) override;
    void copyExtraInto(QVEffect& copy) const override;

private:
    void attachPresets();
    void updateTrackColors(bool highlights) const;
};
