#pragma once
// One-shot filters: effects run outside any layer on one image, in place, with a processing
// context of their own and no thumbnail. The layer controller uses them for the tone-mapped start
// image of a layer whose source is the original, and for a layer's texture overlay. The effect
// classes are made by class name, so the module that registers them (layer groups) must have
// registered them first; an unknown class leaves the image untouched and answers NO.
//
//   QVTonalMapFilter   every effect of a fresh "Tone Mapping" group (no parent, so the tone mapping
//                      works at its defaults, and no bypass), then a fresh layer effect (opacity 100,
//                      blend mode 0, the image as its own base: a clamp).
//   QVTextureFilter    a fresh texture-overlay effect with the texture as its only value and amount
//                      100; the texture's blend and scale modes decide how it is laid over.
//   QVSaturationFilter (QVSaturationFilter.h) the bracket-frame hook.

#include <memory>

#include "foundation/Archivable.h"
#include "image/QVImage.h"

class QVTonalMapFilter {
public:
    // NO for a null image or a missing class.
    static bool filterImage(const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect);
};

class QVTextureFilter {
public:
    // `texture` is the texture record (a QVTexture of the presets module). NO, image untouched, for a
    // null image or texture or a missing class.
    static bool filterImage(const QVImage::Ref& image, const std::shared_ptr<const qv::Archivable>& texture,
                            qv::Size originalSize, qv::Rect cropRect);
};
