#pragma once
// QVShadowsEffect: lifts (square-root blend) or darkens (power curve) the shadows through a
// mask of the luma below the mean, made from the thumbnail and sampled through the crop geometry;
// only the brightness changes. A becomes 1.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVShadowsEffect : public QVEffect {
    QV_EFFECT_CLASS(QVShadowsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t alternateEffect() const override { return 1; }
    static float strength(float value);  // -0.75 at -100, 0 at 0, 0.75 at 100
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
