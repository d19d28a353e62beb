#pragma once
// What the presets browser needs of a document's renderer to make preset thumbnails: whether there
// is a picture, the thumbnail size, dropping the preview layer, and the render itself. The
// document's `QVLayerController` is the renderer of the application; tests give a fake whose
// answers come from any thread.
//
// Answers may arrive on any thread, and after any delay; the browser brings each one to the main
// thread before it touches its cache or a cell.

#include <functional>
#include <memory>

#include "image/QVImage.h"
#include "presets/QVPreset.h"

class QVLayer;
class QVLayerController;

class QVPresetThumbnailRenderer {
public:
    virtual ~QVPresetThumbnailRenderer() = default;

    virtual bool hasImage() const = 0;
    // The EXIF orientation the window shows the picture in (the turns of the rotate commands);
    // thumbnails are rendered in the picture's own axes and turned by it as the canvas is.
    virtual int orientation() const { return 1; }
    // Thumbnail size in pixels, in the picture's own axes.
    virtual void setPresetPreviewSize(qv::Size size) = 0;
    // Requests made after it render from the current layers.
    virtual void resetPreviewCache() = 0;
    // Calls `answer` once, on any thread, with the thumbnail or nullptr.
    virtual void getThumbnailPreviewForPreset(const QVPreset::Ref& preset,
                                              std::function<void(QVImage::Ref)> answer) = 0;

    // The object the renderer's notifications name, and whether a layer's notifications (their
    // object) come from one of its layers.
    virtual const void* notificationObject() const = 0;
    virtual bool holdsLayer(const void* notificationObject) const = 0;

    // The renderer of a document.
    static std::shared_ptr<QVPresetThumbnailRenderer> forLayerController(std::shared_ptr<QVLayerController> controller);
    // The layer controller behind a renderer made by forLayerController; null for others.
    virtual std::shared_ptr<QVLayerController> layerController() const { return nullptr; }
};

// Whether a notification's object is this layer (layers post themselves as the layer or as
// their effect-model child).
bool QVIsNotificationOfLayer(const void* object, const QVLayer* layer);
