#pragma once
// QVGrainEffect ("Grain" of the legacy Final Touches group): film grain that follows the picture's
// luminance, softened by a Gaussian blur sized on the full width of the original, mixed into the
// luminance with the colour kept. A becomes 1 and colours are clipped to [0, 1]. Size and Contrast
// count only while Amount is away from 0.
//
// The grain is reproducible: its generator is the effect's own, restarted from a fixed seed at every
// run (one sequence per row, so rows may be drawn in parallel), and nothing outside the run can
// advance it. The same picture, crop and settings always give the same bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVGrainEffect : public QVEffect {
    QV_EFFECT_CLASS(QVGrainEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("Amount"); }
    bool writesAlpha() const override { return true; }

    static float grainSize(float size);          // 0..2.5, 0.25 at 50
    static float grainContrast(float contrast);  // 0.5..2.5, 1 at 50
    // Blur radius sz * (W * (oW / cw) / 1024) + 1.
    static float blurRadius(float size, std::uint64_t width, double originalWidth, double cropWidth);
    // Full-resolution pixels of the crop that one processed pixel stands for (at least 1).
    static std::uint64_t samplesPerPixel(std::uint64_t width, std::uint64_t height, double cropWidth,
                                         double cropHeight);
    // The noise value of a pixel of luma L for an averaged uniform sample u.
    static float noiseValue(float L, float u, float contrast);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
