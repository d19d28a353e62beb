#pragma once
// QVDeJPEGEffect: the smoothing of uniform areas (QVSmoothAreaEffect's processing) with ordinary
// visible sliders, the one effect of the legacy "DeJPEG" group that older documents bring back.
// Equal slider values give the same picture as QVSmoothAreaEffect.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVDeJPEGEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDeJPEGEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) override;
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
