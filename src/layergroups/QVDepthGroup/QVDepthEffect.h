#pragma once
// QVDepthEffect ("Image Radiance"): the whole picture blurred, its colourfulness rescaled ("Smart
// Colorize"), tinted, multiplied by a gain ("Brightness"), limited to [0, 1] and laid over the
// picture in overlay mode. Amount is the main slider. A becomes A + amount x (1 - A).

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "layergroups/QVGlowGroup/QVHalo.h"

class QVDepthEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDepthEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("Amount1"); }
    bool canProcessInPlace() const override { return true; }
    bool writesAlpha() const override { return true; }

    // dst (apart from src) holds the blurred glow on the way; the result goes to out, which may
    // be src or dst. A picture of at most `spareFloats` floats is blurred through a second work
    // plane (see qvlg::threeBoxMeans).
    static void glowOverlayPixels(const float* src, float* dst, float* out, std::uint32_t width, std::uint32_t height,
                                  std::int32_t radius, float amount, float gain, float warmth, float saturation,
                                  std::size_t spareFloats = qvlg::kHaloSpareFloats);

    // glowOverlayPixels without dst: the glow is made a run of `stepRows` rows at a time (0: our
    // choice) and laid over as it comes, the same bytes, out (which may be src) written row by row.
    static bool glowOverlayInRuns(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                  std::int32_t radius, float amount, float gain, float warmth, float saturation,
                                  std::size_t stepRows = 0);

    // glowOverlayPixels without dst, through two work planes of the picture's colour lanes only
    // (the halo's A is never read): the same bytes, out (which may be src) written row by row.
    // False when memory is short.
    static bool glowOverlayOfColours(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                     std::int32_t radius, float amount, float gain, float warmth, float saturation);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
