#pragma once
// Small per-pixel colour and brightness effects. The first three belong to the "Color" group;
// the others come back only with groups of older documents.
//   QVSaturationEffect     "Saturation" (bare identifier): distance from the luma, x (1 + v / 100)
//   QVVibranceEffectS      "Vibrance": HSL saturation, sparing skin tones near red
//   QVColorContrastEffect  "Color Contrast": contrast of bright and middle pixels, hue and value kept
//   QVHueEffect            "Hue": hue turned by 1.8 v degrees
//   QVVibranceEffect       "Vibrance" (older form): HSV saturation to the power 1 / gamma
//   QVSmartSaturationEffect "SmartSaturation": lowers saturation, secondaries and pale colours first
//   QVBrightnessEffect     "Brightness": the film-like exposure curve
// Every one is bypassed at its defaults and works pixel by pixel (in place as well). The hue-based
// ones work on channels limited to [0, 1]. A stays the input's (the older Vibrance limits it).

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

#define QV_PIXEL_EFFECT(Name)                                                                             \
    class Name : public QVEffect {                                                                        \
        QV_EFFECT_CLASS(Name)                                                                             \
    public:                                                                                               \
        std::vector<QVParameter::Ref> defaultParameters() override;                                       \
        bool canProcessInPlace() const override { return true; }                                          \
                                                                                                          \
    protected:                                                                                            \
        void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail, \
                     QVPreprocessor& preprocessor) override;                                              \
    }

QV_PIXEL_EFFECT(QVSaturationEffect);
QV_PIXEL_EFFECT(QVVibranceEffectS);
QV_PIXEL_EFFECT(QVColorContrastEffect);
QV_PIXEL_EFFECT(QVHueEffect);
QV_PIXEL_EFFECT(QVSmartSaturationEffect);
QV_PIXEL_EFFECT(QVBrightnessEffect);

class QVVibranceEffect : public QVEffect {
    QV_EFFECT_CLASS(QVVibranceEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool canProcessInPlace() const override { return true; }
    // A is the input's, limited to [0, 1] like the colour.
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

#undef QV_PIXEL_EFFECT
