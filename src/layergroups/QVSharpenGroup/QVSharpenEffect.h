#pragma once
// QVSharpenEffect ("Micro Sharpness"): an unsharp mask on the luminance with a halo limit, applied
// through an edge mask; the chroma is kept (JFIF YCbCr) and A becomes 1. Radius, Dehalo and Masking
// count only while Amount is away from 0. While Masking is dragged the alternate image shows the
// grey edge mask.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVSharpenEffect : public QVEffect {
    QV_EFFECT_CLASS(QVSharpenEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    std::string mainParameterIdentifier() const override { return identifierForKey("Amount"); }
    void keepAlternateImageForParameter(const QVParameter* parameter) override;
    std::int64_t alternateEffect() const override { return 3; }
    bool writesAlpha() const override { return true; }

    // Slider maps (0..100).
    static float amount(float v);   // 0..16
    static float radius(float v);   // 0.5..1.5, 0.6 at 50
    static float dehalo(float v);   // 0..1, 0.4 at 50
    static float masking(float v);  // 0..1, 0.245 at 35; the mask level is 1 - masking
    // Blur sigma of a picture `width` pixels wide: scale * radius * W / min(W, 1024).
    static float blurSigma(float scale, float radius, std::uint64_t width);
    // The damped detail of a luminance difference D (halo limit and positive-detail pull).
    static float dampedDetail(float D, float haloLimit, float pull);

    // The worker. src and dst must be different buffers; `mask` (W x H ARGB) receives the edge mask
    // when not null. `work` (W x H floats), when not null, holds the mask plane instead of a fresh one.
    static void sharpen(const float* src, float* dst, std::uint64_t width, std::uint64_t height, float scale,
                        float amount, float radius, float haloLimit, float pull, float maskLevel,
                        float* mask = nullptr, float* work = nullptr);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;

private:
    std::atomic<bool> keepAlternateImage_{false};
};
