/*
 * Lets the presets browser use a QVLayerController through the renderer interface by passing calls
 * on to it, and tells whether a notification's object belongs to one of the controller's layers.
 */
#include "ui/browser/QVPresetThumbnailRenderer.h"

#include "layers/QVLayerController.h"

// Both addresses are compared because the QVChild part of a layer may lie at another address than
// the QVLayer itself, and a const void* keeps no type to convert by.
bool QVIsNotificationOfLayer(const void* object, const QVLayer* layer) {
    if (!object || !layer) return false;
    return object == layer || object == static_cast<const QVChild*>(layer);
}

namespace {

class LayerControllerRenderer final : public QVPresetThumbnailRenderer {
public:
    explicit LayerControllerRenderer(std::shared_ptr<QVLayerController> c) : controller_(std::move(c)) {}

    bool hasImage() const override { return controller_->image() != nullptr; }
    int orientation() const override { return controller_->orientation(); }
    void setPresetPreviewSize(qv::Size size) override { controller_->setPresetPreviewSize(size); }
    void resetPreviewCache() override { controller_->resetPreviewCache(); }
    void getThumbnailPreviewForPreset(const QVPreset::Ref& preset, std::function<void(QVImage::Ref)> answer) override {
        // The controller answers with two images; only the first is handed on.
        controller_->getThumbnailPreviewForPreset(
            preset, [answer = std::move(answer)](QVImage::Ref image, QVImage::Ref) { answer(std::move(image)); });
    }
    const void* notificationObject() const override { return controller_.get(); }
    bool holdsLayer(const void* object) const override {
        for (const auto& layer : controller_->layers())
            if (QVIsNotificationOfLayer(object, layer.get())) return true;
        return false;
    }
    std::shared_ptr<QVLayerController> layerController() const override { return controller_; }

private:
    std::shared_ptr<QVLayerController> controller_;
};

}  // namespace

std::shared_ptr<QVPresetThumbnailRenderer> QVPresetThumbnailRenderer::forLayerController(
    std::shared_ptr<QVLayerController> controller) {
    // A null controller gives a null renderer, as the methods above use controller_ without
    // testing it.
    if (!controller) return nullptr;
    return std::make_shared<LayerControllerRenderer>(std::move(controller));
}
