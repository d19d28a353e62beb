#pragma once
// QVZoomBlurEffect ("Lens Blur"): a sharp elliptical zone around a centre of the uncropped original
// and a blur that grows with the distance beyond it (two passes of a tent filter whose radius is
// each pixel's own), mixed with the input by Opacity (30 gives half). Amount is the master slider;
// the centre (the last parameter, x from the left, y from the bottom, fractions of the original)
// always counts. A is the input's.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVZoomBlurEffect : public QVEffect {
    QV_EFFECT_CLASS(QVZoomBlurEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    // The passes work on a copy of the input.
    bool canProcessInPlace() const override { return true; }

    struct Point {
        double x = 0.5, y = 0.5;
    };
    // The centre, each value rounded to single precision; (0.5, 0.5) when the list is unusable.
    Point blurCenter() const;

    // Slider maps.
    static float opacityMix(float opacity);       // 0..1, 0.5 at 30
    static float growthExponent(float softness);  // 1 at -100, 2 at 0, 4 at 100

    // The blur radius of every pixel of a W x H pass (1: no blur).
    static void radiusMap(float* radii, std::uint64_t width, std::uint64_t height, const QVPreprocessor& pre,
                          Point centre, float amount, float radius, float softness);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
