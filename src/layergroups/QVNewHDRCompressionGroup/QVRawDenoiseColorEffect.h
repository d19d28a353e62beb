#pragma once
// QVRawDenoiseColorEffect: colour-noise reduction at the head of the denoise chain. Strong edges
// keep the undenoised input. Each call that processes leaves a snapshot of its result in the
// pass's preprocessor under QVDenoisedColorPixelsKey, which the zone filter at the end of the
// chain blends with.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVRawDenoiseColorEffect : public QVEffect {
    QV_EFFECT_CLASS(QVRawDenoiseColorEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    // "AmountColor" / 100 and "Smooth" * 0.02 (each 0 at 0).
    float amountColor() const;
    float amountSmooth() const;
    float showChannels() const { return 0.0f; }
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) override;
    // A is the input's, written before the snapshot is taken.
    bool writesAlpha() const override { return true; }
    bool passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const override;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
