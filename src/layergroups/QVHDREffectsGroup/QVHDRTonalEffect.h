#pragma once
// QVHDRTonalEffect: the single effect of the legacy "Tonal Compression" group. Four stages in one
// pass: an adaptive brightness lift, smart local contrast, highlights and shadows, and vibrance.
// Every stage is non-neutral at its slider's 0 (lift 0.7, smart contrast -0.9, shadows 0.3,
// saturation exponent 1 / 1.2), and the effect is never bypassed, so an enabled group always
// changes the picture. The output's A is 0 (the highlights and shadows stage leaves it so).

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVHDRTonalEffect : public QVEffect {
    QV_EFFECT_CLASS(QVHDRTonalEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool bypassOnDefaultParametersForCamData(const QVCamData&) const override { return false; }
    bool writesAlpha() const override { return true; }

    // Slider (-100..100) maps of the stages.
    static float adaptiveAmount(float v);        // -1 at -100, 0.7 at 0, 1 at 100
    static float smartAmount(float v);           // -1.4 at -100, -0.9 at 0, 1.4 at 100
    static float highlightsAmount(float v);      // 1.3 at -100, 0 at 0, -1.3 at 100
    static float shadowsAmount(float v);         // -1.3 at -100, 0.3 at 0, 1.15 at 100
    static float vibranceExponentBase(float v);  // 0.11 at -100, 1.2 at 0, 2.6 at 100

    // The vibrance stage on ARGBFFFF buffers (dst may equal src): chroma removed first when the
    // base is below 0.15, then the HSV saturation raised to 1 / base; all four components clamped.
    static void vibrance(const float* src, float* dst, std::uint64_t width, std::uint64_t height, float base);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
