#pragma once
// QVTonalMapEffect: highlights and shadows through the tonal-map kernel (strength 0).
// No current or legacy group lists it; archived groups of older versions may still hold it.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVTonalMapEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTonalMapEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
