/*
 * Runs adjustment effects directly on one image, with a preprocessor set up for the call instead
 * of a layer. Both tone-mapping entry points share toneMap, which works in place when its two
 * images are the same object and otherwise reads the source until the output holds pixels. Effects
 * are made through the class registry after a check that their class is registered.
 */
#include "layers/QVOneShotFilters.h"

#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroup.h"
#include "effects/QVPreprocessor.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"

namespace {
void prepare(QVPreprocessor& pre, const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect) {
    pre.setImage(image, image, originalSize, cropRect, image->camData());
}

// The tone map's effects over `image` in place; until one of them has written it, `image` holds
// nothing yet and the pixels to work on are `source`'s (the same image when it holds them).
void toneMap(const QVImage::Ref& image, const QVImage::Ref& source, qv::Size originalSize, qv::Rect cropRect) {
    QVPreprocessor pre;
    prepare(pre, image, originalSize, cropRect);
    bool written = image == source;
    // A failed first effect leaves its input as it was: here, the source's pixels.
    const auto fill = [&] {
        if (written) return;
        // A row is taken as 16 bytes per pixel, for example 1600 bytes at a width of 100, so
        // `image` needs the source's size and pixel layout.
        qv::parallel_copy_rows(image->data(), source->data(), std::size_t(source->imageWidth()) * 16,
                               std::size_t(source->imageHeight()));
        written = true;
    };
    if (QVClassRegistry::shared().isRegistered("QVNewHDRCompressionGroup")) {
        if (QVGroup::Ref group = QVMakeGroup("QVNewHDRCompressionGroup")) {
            for (const auto& e : group->defaultEffects()) {
                // Just the first effect may read `source`. If it fails, the source's pixels are
                // copied in, and the later effects work in place either way.
                if (written) {
                    e->processImage(image, image, nullptr, pre);
                } else if (e->processImage(source, image, nullptr, pre)) {
                    written = true;
                } else {
                    fill();
                }
            }
        }
    } else {
        QV_LOG_WARNING("tone-mapping filter: the tone-mapping group is not registered; the image is left as it is");
    }
    // Covers the runs in which no effect wrote anything, such as an unregistered or empty group,
    // because the final effect reads `image`.
    fill();
    if (QVClassRegistry::shared().isRegistered("QVFinalEffect")) {
        if (auto final = QVClassRegistry::shared().makeEffect("QVFinalEffect")) final->processImage(image, image, nullptr, pre);
    }
}
}  // namespace

void QVTonalMapFilter::filterImage(const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect) {
    if (!image) return;
    toneMap(image, image, originalSize, cropRect);
}

QVImage::Ref QVTonalMapFilter::filteredWhole(const QVImage::Ref& source, qv::Size originalSize, qv::Rect cropRect) {
    if (!source) return nullptr;
    QVImage::Ref image = source->wholeCutToWrite();
    // If no output image could be made, nothing runs and the null is passed on.
    if (image) toneMap(image, source, originalSize, cropRect);
    return image;
}

void QVTextureFilter::filterImage(const QVImage::Ref& image, const QVTexture::Ref& texture, qv::Size originalSize,
                                  qv::Rect cropRect) {
    if (!image || !texture) return;
    if (!QVClassRegistry::shared().isRegistered("QVDirtAndScratchesEffect")) {
        QV_LOG_WARNING("texture filter: the texture-overlay effect is not registered; no texture is laid");
        return;
    }
    auto effect = QVClassRegistry::shared().makeEffect("QVDirtAndScratchesEffect");
    // Parameters are addressed by position, the texture first and the amount second, so an effect
    // with fewer than two is not run.
    if (!effect || effect->parameters().size() < 2) return;
    if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0]))
        cell->updateValues({qv::ArchiveValue::object(texture)}, false);
    effect->parameters()[1]->setValue(100);
    QVPreprocessor pre;
    prepare(pre, image, originalSize, cropRect);
    effect->processImage(image, image, nullptr, pre);
}
