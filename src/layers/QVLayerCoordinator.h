#pragma once
// QVLayerCoordinator: the one place that knows which layer of the open document the user works
// on, and what was copied with the copy-mask command. One shared instance; main thread.

#include <memory>
#include <mutex>

#include "layers/QVLayer.h"

class QVLayerController;

extern const char* const QVActiveLayerDidChangeNotification;   // object nil; "current_layer", "prev_layer"
extern const char* const QVActivePresetDidChangeNotification;  // object nil

class QVLayerCoordinator {
public:
    static QVLayerCoordinator& sharedCoordinator();

    static void activateLayer(const QVLayer::Ref& layer) { sharedCoordinator().setActiveLayer(layer); }
    static QVLayer::Ref activeLayer() { return sharedCoordinator().currentLayer(); }

    // Posts the active-layer notification (user info entries only for non-null layers), then the
    // active-preset one. Nothing when it is already the active layer.
    void setActiveLayer(const QVLayer::Ref& layer);
    QVLayer::Ref currentLayer() const;

    // Copy and paste of a layer's mask; nullptr means the active layer.
    void copyLayerMaskFromLayer(const QVLayer::Ref& layer);
    void pasteLayerMaskIntoLayer(const QVLayer::Ref& layer);
    bool canPasteMask() const;
    QVMask::Ref copiedLayerMask() const;

    // Fills the layer's mask from the luminance of the layer's source: the merged image, the
    // uncropped full-size render of the stack up to the layer, or a bracket frame. For a source
    // other than the merged image the work runs on a worker and `done` (optional) is called on the
    // main queue afterwards with the outcome. False when it cannot start (no mask, no image).
    bool generateLuminanceMaskForLayer(const QVLayer::Ref& layer, const std::shared_ptr<QVLayerController>& controller,
                                       std::function<void(bool)> done = {});

    // Forgets the active layer (without notification) and the copied mask.
    void reset();

private:
    mutable std::mutex mutex_;
    QVLayer::Ref activeLayer_;
    QVMask::Ref copiedMask_;
};
