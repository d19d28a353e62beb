#pragma once
// The luminance denoise effects of the tone-mapping group's denoise chain: QVDenoiseEffect
// ("Fine") denoises the picture itself, QVDenoiseCoarseEffect ("Coarse") a detail layer taken
// against a heavily smoothed base. Their sliders are hidden and export-only (set by denoise
// presets); they run on previews and exports whether or not their group is enabled, pass the
// thumbnail twin through, and on a zoomed-out preview fade their result towards the input.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

// Fade factor towards the undenoised picture for a pass that renders `width` pixels of a source
// rectangle `cropWidth` pixels wide: 0 from a render scale of 90 % upwards, else
// (1 - scale)^1.2. A missing rectangle (zero or not a number) counts as full size.
float QVDenoiseZoomFade(std::uint64_t width, double cropWidth);

class QVDenoiseEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDenoiseEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // (v / 100)^1.5 of the slider value v; 0 at 0.
    float amount() const;
    float showMask() const { return 0.0f; }
    float amountMask() const { return 0.0f; }
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) override;
    bool passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const override;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};

class QVDenoiseCoarseEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDenoiseCoarseEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    float amount() const;
    float showMask() const { return 0.0f; }
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) override;
    bool passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const override;
    // Kept for the panel; the parameter list does not depend on it.
    bool isSeparatorHidden() const { return separatorHidden_; }
    void setSeparatorHidden(bool v) { separatorHidden_ = v; }
    // Every output pixel gets A = 1.
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
    void copyExtraInto(QVEffect& copy) const override;

private:
    bool separatorHidden_ = false;
};
