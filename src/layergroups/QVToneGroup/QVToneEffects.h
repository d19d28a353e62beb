#pragma once
// The five effects of the Tone group, all on the display-range picture (values nominally 0..1).
// Each runs only while one of its sliders is away from its default.
//   QVDynBrightnessEffect            "Smart Tone": local brightness lift (darkening when negative)
//   QVNewHDRCompressionHSEffect      "Highlights", "Midtones" through the tonal-map kernel
//   QVNewHDRCompressionShadowsEffect "Shadows": exposure lift of the dark regions, A = 1
//   QVBlackWhiteClippingEffect       "Whites", "Blacks" clipping curves steered by the median luma
//   QVContrastEffect                 "Contrast": global contrast around 0.5, A clamped

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVDynBrightnessEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDynBrightnessEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Reads every input pixel before writing the same output pixel.
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVNewHDRCompressionHSEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionHSEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t alternateEffect() const override { return 2; }
    // The tonal map keeps what it needs of the source before overwriting a pixel.
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVNewHDRCompressionShadowsEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionShadowsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t alternateEffect() const override { return 2; }
    // Every processed pixel gets A = 1 (at 0 the input is copied unchanged).
    bool writesAlpha() const override { return true; }
    // The input is read for the last time as each output pixel is written.
    bool canProcessInPlace() const override { return true; }
    // For tests: the blurred rows past `rows` cannot be made (as when memory runs out); -1 restores.
    static void failBlurAfterRowsForTests(long long rows);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVBlackWhiteClippingEffect : public QVEffect {
    QV_EFFECT_CLASS(QVBlackWhiteClippingEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t alternateEffect() const override { return 2; }
    // Slider value (-100..100) to clipping amount: -1 at -100, 0.00001 at 0, about 1 at 100.
    static float clippingAmount(float value);
    // Median luma in steps of 1/256 (histogram of floor(luma * 256), limited to the 256 bins;
    // negative and NaN luma count in bin 0). 0 for an empty image.
    static float averageLuminocityFromImage(const QVImage::Ref& image);
    // The median is taken before the kernel runs, and the kernel reads each pixel before writing it.
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVContrastEffect : public QVEffect {
    QV_EFFECT_CLASS(QVContrastEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Slider value (-100..100) to the contrast factor: 0.775 at -100, 1 at 0, 1.345 at 100.
    static float contrastFactor(float value);
    bool canProcessInPlace() const override { return true; }
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
