#pragma once
// QVVignetteEffect ("Vignette"): darkens (Amount < 0) or whitens (Amount > 0) the picture outside
// a feathered shape around a centre placed on the photograph, and can lift the inside ("Inner
// Light"). The shape is the ellipse inscribed in the uncropped original, grown or shrunk by
// "Vignette Size", morphed toward a circle or a rounded rectangle by "Roundness" and softened by
// "Feather"; all of it is laid out on the original at the pass's scale, so crops and previews
// show it on the same spot. Amount gates the shape sliders and the centre; Inner Light always
// counts. The centre (last parameter, fractions of the original, y from the bottom) defaults to
// (0.5, 0.5). A stays the input's.

#include <cstdint>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"
#include "kernels/work_plane.h"

class QVVignetteEffect : public QVEffect {
    QV_EFFECT_CLASS(QVVignetteEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override;
    void parameterChanged(const QVParameter& parameter, bool* notifyParent) const override;
    bool canProcessInPlace() const override { return true; }

    // The shape mask of a pass: (W + 2 pad) x (H + 2 pad) bytes, rows from the bottom, 0 inside
    // the shape and 255 far outside, softened by three box blurs whose radii add up to `pad`
    // (which the call sets), so every pixel of the pass has its whole blur inside the mask. Only
    // the W x H bytes inset by `pad` are set. With `constantRows` (one entry per mask row), a row
    // that holds one value throughout its W bytes may be left unset, its entry giving that value
    // (-1 for a row that is set); the mask is then null when no row is set.
    qv::kern::WorkBytes shapeMask(std::uint64_t width, std::uint64_t height, const QVPreprocessor& pre,
                                  std::int64_t* pad, std::vector<int>* constantRows = nullptr) const;

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
