#pragma once
// QVDetailsEffect ("Details"): small, medium and large detail of the luminance, each scaled by a
// factor that blends from the shadow to the highlight setting with the local base brightness and
// by an overall factor, confined to detailed areas by an edge mask ("Masking"). R, G and B are
// scaled by the ratio of new to old luminance, so hue and saturation stay. A stays the input's.
// Masking counts only while a detail slider is away from 0; dragging it shows the edge mask as
// the alternate image.

#include <atomic>
#include <cstddef>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVDetailsEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDetailsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    std::int64_t alternateEffect() const override { return 3; }
    void keepAlternateImageForParameter(const QVParameter* parameter) override;
    // Every output pixel comes from the same input pixel and planes made before any is written.
    bool canProcessInPlace() const override { return true; }

    // Detail slider to the worker's value m (0 .. 0.25 .. 1; the factor is 4m).
    static float detailValue(float slider);
    // Masking slider to the edge-mask level (1 .. 0).
    static float maskLevel(float slider);

    // Pictures of up to this many pixels keep their second smoothed level as a plane instead of
    // making its rows twice, and blur the luma for the edge mask into a plane of its own instead
    // of in place; four planes of such a picture take less than the two of a 24 MP one.
    static constexpr std::size_t kLevelPlanePixels = std::size_t{8} << 20;

    // The worker. m: Overall, Shadows, Highlights, each Small, Medium, Large. `mask` receives the
    // edge mask when not null (W x H floats). Pictures larger than planePixels make the second
    // smoothed level's rows where they are needed; the result is the same.
    static void detailsGray(const float* src, float* dst, std::uint64_t width, std::uint64_t height, float scale,
                            const float overall[3], const float shadows[3], const float highlights[3], float level,
                            float* mask, std::size_t planePixels = kLevelPlanePixels);
    // One row of the worker's result: the gains of n pixels from their four levels (luma first,
    // then ever smoother) and edge mask, applied to R, G and B of src into dst (A left alone).
    // The factors are four times the m values.
    static void detailRow(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask,
                          const float* src, float* dst, std::size_t n, const float Fo[3], const float Fs[3],
                          const float Fh[3]);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;

private:
    std::atomic<bool> keepAlternateImage_{false};
};
