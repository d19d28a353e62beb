#pragma once
// QVFinalEffect, the only effect of the "Layer" group: lays the layer's processed picture over
// the composite of the layers below (the preprocessor's blend image) with the layer's blend mode,
// then mixes that blend back over the composite with the opacity and, where the layer has an
// enabled mask, the mask's weight at each pixel (mapped through the crop and, for a rotated crop,
// the rotation). Every channel of the result, A included, is limited to [0, 1].
//
// It never allows a bypass. A mask byte m weighs m / 255 of the opacity. Mask reads never leave
// the plane. Without a blend image (a one-shot clamp outside any layer) the picture is its own
// base, so the effect clamps it.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

// Where each pixel of a pass reads the layer mask: the mask plane, the pass's crop rectangle on
// the original, and for a rotated crop the crop description's own rectangle, rotation and size.
struct QVFinalMaskGeometry {
    const std::uint8_t* plane = nullptr;
    std::int64_t maskWidth = 0, maskHeight = 0;
    qv::Rect cropRect;       // of the pass, original pixels, y from the bottom
    qv::Size originalSize;
    bool rotated = false;    // a crop description that is not the identity
    qv::Rect rotatedCrop;    // its crop rectangle in the rotated image
    double rotation = 0;     // radians
    qv::Size rotatedImageSize;
};

class QVFinalEffect : public QVEffect {
    QV_EFFECT_CLASS(QVFinalEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    bool bypassOnDefaultParametersForCamData(const QVCamData&) const override { return false; }
    bool canProcessInPlace() const override { return true; }
    bool writesAlpha() const override { return true; }

    // The layer pushes its blend mode in; the parent group learns that the picture changed.
    void setBlendMode(std::uint32_t mode);
    std::uint32_t blendMode() const { return blendMode_.load(); }

    // Blend and mix of one pass; `mask` null or without a plane means opacity alone.
    static void composite(const float* base, const float* top, float* out, std::uint32_t width,
                          std::uint32_t height, std::uint32_t mode, float opacity, const QVFinalMaskGeometry* mask);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
    void copyExtraInto(QVEffect& copy) const override;
    // The mask read of a pass: NO when the pass has no enabled mask. `preview`: the pass carries a
    // thumbnail, so a gradient being placed shows.
    static bool maskGeometry(const QVPreprocessor& preprocessor, bool preview, QVFinalMaskGeometry* geometry);

private:
    std::atomic<std::uint32_t> blendMode_{0};
};
