#pragma once
// QVGlowEffect ("Glow"): the bright pixels, blurred, turned grey, tinted and screened over the
// picture. Amount is the main slider: the others count only while it is above 0. A becomes
// A + amount x (1 - A); nothing is clamped (HDR highlights pass).

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "layergroups/QVGlowGroup/QVHalo.h"

class QVGlowEffect : public QVEffect {
    QV_EFFECT_CLASS(QVGlowEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("Amount"); }
    bool canProcessInPlace() const override { return true; }
    bool writesAlpha() const override { return true; }

    // The worker: src and dst distinct buffers of width x height ARGB pixels, dst holding the
    // blurred glow on the way; the result goes to out, which may be src or dst. A picture of at
    // most `spareFloats` floats is blurred through a second work plane (see qvlg::threeBoxMeans).
    static void glowScreenPixels(const float* src, float* dst, float* out, std::uint32_t width, std::uint32_t height,
                                 std::int32_t radius, float amount, float threshold, float warmth,
                                 std::size_t spareFloats = qvlg::kHaloSpareFloats);

    // glowScreenPixels without dst: the glow is made a run of `stepRows` rows at a time (0: our
    // choice) and screened over as it comes, the same bytes, out (which may be src) written row by row.
    static bool glowScreenInRuns(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                 std::int32_t radius, float amount, float threshold, float warmth, std::size_t stepRows = 0);

    // glowScreenPixels without dst, through two work planes of the halo's colour lanes only (its
    // A is never read): the same bytes, out (which may be src) written row by row. False when
    // memory is short.
    static bool glowScreenOfColours(const float* src, float* out, std::uint32_t width, std::uint32_t height,
                                    std::int32_t radius, float amount, float threshold, float warmth);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
