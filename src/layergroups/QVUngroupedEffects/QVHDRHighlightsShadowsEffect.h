#pragma once
// QVHDRHighlightsShadowsEffect: highlights and shadows through the tonal-map kernel into a zero-filled
// buffer, so A becomes 0; keeps the input's maxHDR.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVHDRHighlightsShadowsEffect : public QVEffect {
    QV_EFFECT_CLASS(QVHDRHighlightsShadowsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    static float highlightsAmount(float value);  // 1.3 at -100, 0 at 0, -1.3 at 100
    static float shadowsAmount(float value);     // -1.3 at -100, 0 at 0, 1.15 at 100
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
