#include "layers/QVOneShotFilters.h"

#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroup.h"
#include "effects/QVPreprocessor.h"
#include "foundation/Log.h"

namespace {
void prepare(QVPreprocessor& pre, const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect) {
    pre.setImage(image, image, originalSize, cropRect, image->camData());
}
}  // namespace

void QVTonalMapFilter::filterImage(const QVImage::Ref& image, qv::Size originalSize, qv::Rect cropRect) {
    if (!image) return;
    QVPreprocessor pre;
    prepare(pre, image, originalSize, cropRect);
    if (QVClassRegistry::shared().isRegistered("QVNewHDRCompressionGroup")) {
        if (QVGroup::Ref group = QVMakeGroup("QVNewHDRCompressionGroup")) {
            for (const auto& e : group->defaultEffects()) e->processImage(image, image, nullptr, pre);
        }
    } else {
        QV_LOG_WARNING("tone-mapping filter: the tone-mapping group is not registered; the image is left as it is");
    }
    if (QVClassRegistry::shared().isRegistered("QVFinalEffect")) {
        if (auto final = QVClassRegistry::shared().makeEffect("QVFinalEffect")) final->processImage(image, image, nullptr, pre);
    }
}

void QVTextureFilter::filterImage(const QVImage::Ref& image, const QVTexture::Ref& texture, qv::Size originalSize,
                                  qv::Rect cropRect) {
    if (!image || !texture) return;
    if (!QVClassRegistry::shared().isRegistered("QVDirtAndScratchesEffect")) {
        QV_LOG_WARNING("texture filter: the texture-overlay effect is not registered; no texture is laid");
        return;
    }
    auto effect = QVClassRegistry::shared().makeEffect("QVDirtAndScratchesEffect");
    if (!effect || effect->parameters().size() < 2) return;
    if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0]))
        cell->updateValues({qv::ArchiveValue::object(texture)}, false);
    effect->parameters()[1]->setValue(100);
    QVPreprocessor pre;
    prepare(pre, image, originalSize, cropRect);
    effect->processImage(image, image, nullptr, pre);
}
