#include "layers/QVLayerCoordinator.h"

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "layers/QVLayerController.h"
#include "layers/core/QVImageProcessingQueue.h"

const char* const QVActiveLayerDidChangeNotification = "QVActiveLayerDidChangeNotification";
const char* const QVActivePresetDidChangeNotification = "QVActivePresetDidChangeNotification";

QVLayerCoordinator& QVLayerCoordinator::sharedCoordinator() {
    static QVLayerCoordinator* coordinator = new QVLayerCoordinator;  // lives for the whole process
    return *coordinator;
}

QVLayer::Ref QVLayerCoordinator::currentLayer() const {
    std::lock_guard lock(mutex_);
    return activeLayer_;
}

void QVLayerCoordinator::setActiveLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref previous;
    {
        std::lock_guard lock(mutex_);
        if (layer == activeLayer_) return;
        previous = activeLayer_;
        activeLayer_ = layer;
    }
    qv::UserInfo info;
    if (layer) info["current_layer"] = layer;
    if (previous) info["prev_layer"] = previous;
    qv::NotificationCenter::defaultCenter().post(QVActiveLayerDidChangeNotification, nullptr, info);
    qv::NotificationCenter::defaultCenter().post(QVActivePresetDidChangeNotification, nullptr);
}

void QVLayerCoordinator::copyLayerMaskFromLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref from = layer ? layer : currentLayer();
    QVMask::Ref m = from ? from->existingMask() : nullptr;
    std::lock_guard lock(mutex_);
    copiedMask_ = m ? m->copy() : nullptr;
}

void QVLayerCoordinator::pasteLayerMaskIntoLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref to = layer ? layer : currentLayer();
    QVMask::Ref copied = copiedLayerMask();
    if (!to || !copied) return;
    to->setMask(copied->copy());
}

bool QVLayerCoordinator::canPasteMask() const { return copiedLayerMask() != nullptr; }

QVMask::Ref QVLayerCoordinator::copiedLayerMask() const {
    std::lock_guard lock(mutex_);
    return copiedMask_;
}

void QVLayerCoordinator::reset() {
    std::lock_guard lock(mutex_);
    activeLayer_.reset();
    copiedMask_.reset();
}

bool QVLayerCoordinator::generateLuminanceMaskForLayer(const QVLayer::Ref& layer,
                                                       const std::shared_ptr<QVLayerController>& controller,
                                                       std::function<void(bool)> done) {
    if (!layer || !controller) return false;
    QVMask::Ref mask = layer->mask();
    QVImage::Ref image = controller->image();
    if (!mask || !image) return false;
    const std::int64_t source = layer->originalSourceIndex();
    if (source == QVOriginalSourceOriginalImage) {
        mask->setOriginalImage(image);
        const bool ok = mask->generateLuminanceMask();
        if (done) done(ok);
        return true;
    }
    qv::globalQueue(qv::QueuePriority::Default).async([layer, controller, mask, image, source, done] {
        bool ok = false;
        runSynchronouslyOnImageProcessingQueue([&] {
            if (source == QVOriginalSourceNone) {
                const auto& stack = controller->layers();
                const std::int64_t at = controller->indexOfLayer(layer.get());
                std::vector<std::pair<QVLayer::Ref, bool>> above;
                for (std::size_t i = std::size_t(at + 1); at >= 0 && i < stack.size(); ++i)
                    above.emplace_back(stack[i], stack[i]->enabled());
                // Switched off and on again quietly: this is a render of part of the stack, not an edit.
                for (auto& [l, was] : above) l->setEnabledQuietly(false);
                QVImage::Ref rendered;
                std::string error;
                const bool rendeRed = controller->getFullsizeOutputImage(&rendered, true, &error);
                for (auto& [l, was] : above) l->setEnabledQuietly(was);
                if (!rendeRed) {
                    QV_LOG_ERROR("luminance mask: %s", error.c_str());
                    return;
                }
                mask->setOriginalImage(rendered);
                ok = mask->generateLuminanceMask();
            } else {
                const auto& frames = image->hdrFrames();
                if (source < 0 || std::size_t(source) >= frames.size()) return;
                std::string error;
                QVImage::Ref frame = QVImage::withData(frames[std::size_t(source)], &error);
                if (!frame) {
                    QV_LOG_ERROR("luminance mask: bracket frame %lld: %s", static_cast<long long>(source), error.c_str());
                    return;
                }
                mask->setOriginalImage(frame);
                ok = mask->generateLuminanceMask();
                mask->setOriginalImage(nullptr);
            }
        });
        QVLayersMainQueue().async([done, ok] {
            if (done) done(ok);
        });
    });
    return true;
}
