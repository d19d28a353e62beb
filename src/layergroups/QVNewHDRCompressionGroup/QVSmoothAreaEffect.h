#pragma once
// QVSmoothAreaEffect: smooths uniform areas and leaves structured ones alone. An edge-preserving
// smoothing of the whole picture is applied only where a region search on the luma finds large
// uniform regions, through a softened region mask. The output's A holds the hard region mask.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVSmoothAreaEffect : public QVEffect {
    QV_EFFECT_CLASS(QVSmoothAreaEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // Filter strength from the "Strength" slider: 0.1 at 0, 1 at 50, 3 at 100.
    static float strengthFactor(float strength);
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) override;
    bool writesAlpha() const override { return true; }
    bool passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const override;
    // Whether smoothAreas hands its input on unchanged.
    static bool smoothsNothing(const QVImage::Ref& input, const QVImage::Ref& thumbnail, float areaValue);

    // The processing both smoothing effects share, from their "Amount" (area) and "Strength"
    // slider values; QVDeJPEGEffect differs only in its parameter flags. Its scratch image comes
    // from the pass's recycled set.
    static void smoothAreas(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                            QVPreprocessor& preprocessor, float areaValue, float strengthValue);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
