#pragma once
// QVSmartContrastEffect ("Pro Contrast"): contrast per tonal zone. Each zone stretches values away
// from its pivot (moved by the zone's Offset) and the three results are blended per pixel with
// bells of the pixel's mean brightness. A point operation; the output may be the input. Each
// Offset counts only while its zone's Contrast is away from 0.
//
// The module also offers image measures and a pivot search built on the same routine; the effect's
// pass uses none of them.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVSmartContrastEffect : public QVEffect {
    QV_EFFECT_CLASS(QVSmartContrastEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    bool canProcessInPlace() const override { return true; }

    // Writes R, G, B of dst (src may equal dst); A is not written. Contrasts and offsets 0..1.
    static void proContrast(const float* src, float* dst, std::uint64_t width, std::uint64_t height,
                            float highlightsContrast, float highlightsOffset, float midtonesContrast,
                            float midtonesOffset, float shadowsContrast, float shadowsOffset);

    // Root-mean-square Sobel gradient of the luma (edges repeated).
    static float getImageContrastFFFF(const float* pixels, int width, int height);
    // Contrast between the four quadrant means of a strongly smoothed grey copy.
    static float getImageGlobalContrastFFFF(const float* pixels, int width, int height);
    // Share of pixels with a channel at most 0.01 or at least 0.99.
    static float getImageClampingRateFFFF(const float* pixels, int width, int height);

    // contrast, two carried values, highlights/midtones/shadows contrast, their offsets.
    struct GuessRecord {
        float contrast = 0, carried1 = 0, carried2 = 0;
        float highlights = 0, midtones = 0, shadows = 0;
        float highlightsOffset = 0.5f, midtonesOffset = 0.5f, shadowsOffset = 0.5f;
    };
    // Searches highlight and midtone pivots; dst is scratch output (it ends with the last trial).
    static void makeGuess(GuessRecord* result, const float* src, float* dst, int width, int height, GuessRecord start);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
