#pragma once
// Effects run outside any layer on one image, in place: the tone-mapped base a layer working on
// the merged image starts from, and a texture laid over an image. Both make their effects by class
// name, so they work with whichever adjustment classes are registered; a missing class leaves the
// image as it is (logged).

#include "image/QVImage.h"
#include "presets/QVTexture.h"

class QVTonalMapFilter {
public:
    // The tone-mapping group's fresh default effects (disabled: default values), then the layer
    // effect at its defaults. Nothing for a null image.
    static void filterImage(const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect);
    // The same over the whole of `source`, which is left as it is, into a new image with the
    // fields of a cut of it at its own size: the first effect reads the source itself, so no copy
    // of it is made to work on. Null without a source or memory.
    static QVImage::Ref filteredWhole(const QVImage::Ref& source, qv::Size originalSize, qv::Rect cropRect);
};

class QVTextureFilter {
public:
    // The texture-overlay effect with the texture as its only value and amount 100.
    static void filterImage(const QVImage::Ref& image, const QVTexture::Ref& texture, qv::Size originalSize,
                            qv::Rect cropRect);
};
