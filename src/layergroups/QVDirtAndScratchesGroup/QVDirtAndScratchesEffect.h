#pragma once
// QVDirtAndScratchesEffect: lays a texture (dirt, scratches...; a QVTexture held as the first
// value of its hidden custom cell) over the picture with the texture's blend mode, mapped onto the
// uncropped original so it stays on the photograph under any crop. Amount (-100..100) mixes the
// blend in (negative pushes away from it). Scale mode 0 fills keeping the texture's proportions,
// any other stretches; the catalogue's seamless tiles (QVTexture::tileScale) instead repeat at a
// fixed number of photo pixels a texel, so their grain keeps its size on large photos (averaged
// over a reduced preview's pixel footprint). Every channel, A included, comes out limited to [0, 1]. With the empty
// texture, or one that cannot be loaded, the picture passes unchanged. Rows report their work to
// the background progress counter. Layer textures render through a fresh instance of it, in place.

#include <memory>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "presets/QVTexture.h"

class QVDirtAndScratchesEffect : public QVEffect {
    QV_EFFECT_CLASS(QVDirtAndScratchesEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    bool hasChangedValues() const override;
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor& preprocessor) override;
    bool canProcessInPlace() const override { return true; }
    bool writesAlpha() const override { return true; }

    // The chosen texture (null when the cell holds none).
    QVTexture::Ref texture() const;
    // Sets the scale mode of the chosen texture; the group learns that the picture changed.
    void setTextureScaleMode(std::uint64_t mode);

    // The blend of a picture channel b with a texel channel s by a texture blend mode.
    static float textureBlend(std::uint32_t mode, float b, float s);

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;

private:
    static void processTiled(const QVImage& texture, double tileScale, std::uint32_t mode, float amount,
                             const QVImage::Ref& input, const QVImage::Ref& output, QVPreprocessor& preprocessor);
};
