#pragma once
// QVWhitesBlacksEffect: exposure of the whites and of the blacks, each weighted by a bell of the luma;
// the chroma is kept (JFIF YCbCr) and the result clamped.
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVWhitesBlacksEffect : public QVEffect {
    QV_EFFECT_CLASS(QVWhitesBlacksEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
