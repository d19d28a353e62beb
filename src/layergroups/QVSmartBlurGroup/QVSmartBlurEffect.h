#pragma once
// QVSmartBlurEffect ("HDR Denoise"): up to two passes of the self-guided filter (a small radius
// for "Amount", stored as "Medium", then a large one for "Smooth", stored as "Large"), mixed back
// over the picture by "Opacity" (stored as "Amount"). Radii follow the width at which the whole
// source is rendered, so previews and exports smooth alike. The thumbnail twin passes through.
// A stays the input's.

#include <cstddef>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVSmartBlurEffect : public QVEffect {
    QV_EFFECT_CLASS(QVSmartBlurEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor& preprocessor) override;

    // Each output pixel is written once the filter has read the input's pixel for the last time.
    bool canProcessInPlace() const override { return true; }

    static float filterEps(float sliderValue);
    static float mixFactor(float opacity);
    // The filtered picture mixed over the source for `count` ARGB pixels: src + opacity (filtered -
    // src) in R, G and B, A from src. dst may be src.
    static void mixFiltered(const float* src, const float* filtered, float* dst, std::size_t count, float opacity);
    // mixFiltered of a filtered picture given by R, G and B coefficients (three floats a pixel)
    // of ARGB pixels I: filtered = A * I + B (float multiply, then add). dst may be src.
    static void mixCoefficients(const float* src, const float* I, const float* A, const float* B, float* dst,
                                std::size_t count, float opacity);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
