#pragma once
// Display overlays: views that rewrite a rendered preview image in place before it reaches the
// canvas (clipping indicators, black and white points, the threshold view, intensity zones and the
// active layer's mask as a red tint). None of them is ever written into a document or an export.
// All comparisons are strict; each call returns when the whole image is done. Images without
// pixels (or null) are left alone; any size, down to one pixel, is safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/QVEffectsSupport.h"
#include "image/QVImage.h"

// The mask bytes the tint reads: one byte per pixel of the uncropped image, rows first row first.
// The layers module hands its mask plane over in this form.
struct QVMaskPlaneView {
    const std::uint8_t* bytes = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
};

// What the tint needs of the document's crop description.
struct QVCropGeometry {
    qv::Rect cropRect;    // pixels of the uncropped image, y from the bottom
    double angle = 0;     // radians
    qv::Size imageSize;   // the uncropped image
};

class QVShowMaskEffect {
public:
    // s = 0.3333 R + 0.3334 G + 0.3333 B; above 0.99 with highlights on: red (1, 1, 0, 0); else
    // below 0.01 with shadows on: blue (1, 0, 0, 1). Both flags NO: nothing.
    static void showClippedValues(const QVImage::Ref& image, bool showHighlights, bool shadows);
    // The threshold view: each of the four components becomes 1 above the limit, else 0.
    static void showClippedValues(const QVImage::Ref& image, float clipLimit);
    // R, G, B become 0 below 0.01, else 1; A unchanged.
    static void showBlackOverlayPixels(const QVImage::Ref& image);
    // R, G, B become 1 above 0.99, else 0; A unchanged.
    static void showWhiteOverlayPixels(const QVImage::Ref& image);
    // Hatched intensity zones: zone = nearest integer (ties to even) of (N - 1) * luma, N the number
    // of colours; pixels of a visible zone on its hatch take (0, R, G, B) of the zone's colour.
    // Pixels brighter than the top zone, and pixels whose luma is not a number, have no zone.
    static void showIntensityLevels(const QVImage::Ref& image, const std::vector<std::int64_t>& levels,
                                    const std::vector<QVColor>& colors);
    // Moves each pixel toward (A 0, R 1, G 0, B 0) by the mask's strength at the place of the
    // uncropped image the pixel shows. `cropRect` is the rectangle of the cropped picture the image
    // shows (y from the bottom); originalSize plays no part.
    static void showMask(const QVMaskPlaneView& mask, const QVImage::Ref& image, qv::Size originalSize,
                         qv::Rect cropRect, const QVCropGeometry& cropDescription);

    // v * 0.00390625 * 0.8 in single precision (0.796875 at 255).
    static float tintStrength(std::uint8_t v);
};
