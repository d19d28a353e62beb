#pragma once
// QVHighlightsEffect: brightens (slider up) or compresses (slider down) the highlights through a blurred luma mask
// made from the thumbnail and sampled through the crop geometry.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVHighlightsEffect : public QVEffect {
    QV_EFFECT_CLASS(QVHighlightsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t alternateEffect() const override { return 2; }
    static float strength(float value);  // 0.35 at -100 (x 1.25), 0 at 0, -0.35 at 100
protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
