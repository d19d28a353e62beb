#pragma once
// QVStructureEffect: scales the difference between the picture and a guided-filter base of it,
// channel by channel, with a protection that pulls the detail factor towards 1 in bright areas.
// No group lists it; archived groups of older versions may still hold it. A becomes 0 (the
// filtered alpha of a copy whose A was cleared).

#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVStructureEffect : public QVEffect {
    QV_EFFECT_CLASS(QVStructureEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool writesAlpha() const override { return true; }
    bool canProcessInPlace() const override { return true; }

    static float detailFactor(float amount);  // 0 at 0, 1 at 50, 4 at 100
    static float radiusFactor(float size);    // 0.2 at 0, 2 at 50, 4 at 100
    // One channel of base b and detail d with detail factor a and protection p (0..1), clamped.
    static float structure(float b, float d, float a, float p);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
