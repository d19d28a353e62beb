#pragma once
// Local contrast at three scales, the effects of the Structure group:
//   QVNewHDRCompressionClarityEffect     "Clarity": mid-scale local contrast
//   QVNewHDRCompressionStructureEffect   "HDR Look": detail boost around an edge-preserving base
//   QVNewHDRCompressionMStructureEffect  "HDR Detail": fine luminance detail weighted by tonal
//                                        range, kept away from strong edges of the image below
// Each runs only while modified. Structure and micro structure gate their Softness (and Boost)
// sliders on their Amount.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVNewHDRCompressionClarityEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionClarityEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVNewHDRCompressionStructureEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionStructureEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("Structure"); }
    // Amount (-100..100) to the detail gain: 0 at -100 (the smooth base), 1 at 0, 7 at 100.
    static float detailGain(float amount);
    // Softness (0..100) to the radius factor (0.2..4) and Boost (0..100) to the eps factor (0.1..2).
    static float radiusFactor(float softness);
    static float epsFactor(float boost);
    // The detail boosted around the base for `count` ARGB pixels: clamp01(base + gain (src - base))
    // in R, G and B, A from src. dst may be src.
    static void mixDetail(const float* src, const float* base, float* dst, std::size_t count, float gain);
    // mixDetail of a base given by R, G and B coefficients (three floats a pixel) of src itself:
    // base = A * src + B (float multiply, then add). dst may be src.
    static void mixDetailCoefficients(const float* src, const float* A, const float* B, float* dst, std::size_t count,
                                      float gain);
    // A is the input's: the structure changes colour detail only.
    bool writesAlpha() const override { return true; }
    // Each output pixel is written once the filter has read the input's pixel for the last time.
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVNewHDRCompressionMStructureEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionMStructureEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("MicroStructure"); }
    // Every processed pixel gets A = 1.
    bool writesAlpha() const override { return true; }
    // The input is read by the level split before the last per-pixel step writes.
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
