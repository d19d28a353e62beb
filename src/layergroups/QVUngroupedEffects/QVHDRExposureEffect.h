#pragma once
// QVHDRExposureEffect: exposure change through the exposure curve (factor 0.65..1.5); keeps the input's maxHDR.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVHDRExposureEffect : public QVEffect {
    QV_EFFECT_CLASS(QVHDRExposureEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t alternateEffect() const override { return 2; }
    static float exposureFactor(float value);
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
