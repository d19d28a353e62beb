/*
 * Makes effects by class name and runs them straight on a single image. The image is handed to
 * each effect as both image arguments, so every step works on what the step before left there. The
 * effects of one run share one preprocessor, which has to be given the image before the first of
 * them is called.
 */
#include "effects/QVOneShotFilters.h"

#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVPreprocessor.h"
#include "foundation/Log.h"

namespace {
// Reads through the image pointer, so callers must turn away a null image first, as both filters
// do.
void prepare(QVPreprocessor& pre, const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect) {
    pre.setImage(image, image, originalSize, cropRect, image->camData());
}
}  // namespace

bool QVTonalMapFilter::filterImage(const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect) {
    if (!image) return false;
    const QVGroup::Ref group = QVMakeGroup("QVNewHDRCompressionGroup");
    const QVEffect::Ref final = QVMakeEffect("QVFinalEffect");
    // Both are checked before anything runs, so a missing class cannot leave the image half
    // processed.
    if (!group || !final) {
        QV_LOG_ERROR("tone-mapping filter: the tone-mapping group or the layer effect is not registered");
        return false;
    }
    QVPreprocessor pre;
    prepare(pre, image, originalSize, cropRect);
    // Once false it stays false, yet the calls stand left of the &&, so a failed effect does not
    // stop the later ones or the final effect.
    bool ok = true;
    // A fresh list, not the group's own effects: without a parent they count as switched off, so
    // the tone mapping works at its defaults. Every effect runs; no bypass applies here.
    for (const auto& effect : group->defaultEffects()) ok = effect->processImage(image, image, nullptr, pre) && ok;
    return final->processImage(image, image, nullptr, pre) && ok;
}

bool QVTextureFilter::filterImage(const QVImage::Ref& image, const std::shared_ptr<const qv::Archivable>& texture,
                                  qv::Size originalSize, qv::Rect cropRect) {
    if (!image || !texture) return false;
    const QVEffect::Ref overlay = QVMakeEffect("QVDirtAndScratchesEffect");
    // The size check covers the two parameters indexed below: the cell for the texture and the
    // amount.
    if (!overlay || overlay->parameters().size() < 2) {
        QV_LOG_ERROR("texture filter: the texture-overlay effect is not registered");
        return false;
    }
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(overlay->parameters()[0]);
    if (!cell) return false;
    cell->updateValues({qv::ArchiveValue::object(texture)}, false);
    overlay->parameters()[1]->setValue(100);
    QVPreprocessor pre;
    prepare(pre, image, originalSize, cropRect);
    return overlay->processImage(image, image, nullptr, pre);
}
