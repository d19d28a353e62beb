#pragma once
// QVClarityEffect: the clarity kernel with a protection that pulls bright pixels back towards the
// input; Protection counts only while Amount is away from 0. A is the input's. No group lists it;
// archived groups of older versions may still hold it.

#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVClarityEffect : public QVEffect {
    QV_EFFECT_CLASS(QVClarityEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("Clarity"); }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
