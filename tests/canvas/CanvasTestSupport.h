#pragma once
// The canvas over a real layer controller, as the main window will host it: a dark window with
// the preview controller's view filling it, the process's main queue on a manual clock driven
// by the Qt event loop, and the Flowers merge (1080 x 720), made once per process.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "effects/QVEffectsSupport.h"
#include "hdr/core/QVHDRProcessor.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/services/QVMainQueuePump.h"

namespace canvastest {

// The merged Flowers bracket, shared by every test of the process.
inline QVImage::Ref flowers() {
    static QVImage::Ref merged = [] {
        const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/";
        std::string error;
        QVImage::Ref m = QVHDRProcessor::makeHDRImageFromPaths(
            {dir + "Flowers1.jpg", dir + "Flowers2.jpg", dir + "Flowers3.jpg"},
            QVHDRProcessor::defaultQVHDRProcessorSettings(), [](const std::string&, double) {}, &error);
        if (!m) ADD_FAILURE() << "the Flowers merge failed: " << error;
        return m;
    }();
    return merged;
}

// A smooth ramp with A = 1 (red across, green up the rows, blue 0.5).
inline QVImage::Ref rampImage(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = buf + 4 * (y * w + x);
            p[0] = 1;
            p[1] = 0.1f + 0.8f * float(x) / float(w);
            p[2] = 0.1f + 0.8f * float(y) / float(h);
            p[3] = 0.5f;
        }
    return QVImage::withBuffer(buf, w, h);
}

inline qv::MainQueue& mainQueue() { return qv::MainQueue::shared(); }

// The parameter of the layer with that identifier, or null.
inline QVParameter::Ref parameterOf(const QVLayer::Ref& layer, const std::string& identifier) {
    for (const auto& group : layer->groups())
        for (const auto& effect : group->effects())
            for (const auto& p : effect->parameters())
                if (p->identifier() == identifier) return p;
    return nullptr;
}

// The event loop drives the process's main queue for the whole run, on a manual clock.
inline void startPump() {
    static QVMainQueuePump* pump = [] {
        mainQueue().useManualClock(true);
        return new QVMainQueuePump(&mainQueue());
    }();
    (void)pump;
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        startPump();
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        undo_ = std::make_unique<qv::UndoManager>();
        QVSetCurrentUndoManagerProvider([this] { return undo_.get(); });
        defaults_ = qv::UserDefaults::inMemory();
        host_.reset(uitest::darkHost(1000, 700));
        controller_ = std::make_unique<QVPreviewController>(&mainQueue(), defaults_.get());
        QWidget* v = controller_->view();
        v->setParent(host_.get());
        v->setGeometry(host_->rect());
        host_->show();
        uitest::waitUntil([&] { return host_->isVisible(); }, 5);
    }

    void TearDown() override {
        controller_.reset();
        host_.reset();
        settle();
        QVLayerCoordinator::sharedCoordinator().reset();
        layers_.reset();
        QVSetCurrentUndoManagerProvider(nullptr);
        undo_.reset();
    }

    // A layer controller on `image` with its bottom layer active, shown on the canvas.
    void load(const QVImage::Ref& image) {
        layers_ = QVLayerController::make();
        layers_->setImage(image);
        QVLayerCoordinator::activateLayer(layers_->layers().front());
        controller_->setLayerController(layers_);
    }

    // The same, with the image cropped to `rect` (pixels, y from the bottom) and the crop applied.
    void loadCropped(const QVImage::Ref& image, qv::Rect rect) {
        load(image);
        auto crop = QVCropDescription::descriptionForImageSize({double(image->imageWidth()), double(image->imageHeight())});
        crop->setCropRect(rect);
        layers_->setCropDescription(crop);
        settle();
    }

    // Lets the region settle and waits for the preview it asks for.
    bool waitForPreview(double seconds = 30) {
        mainQueue().advance(QVImageView::kPreviewRequestDelay + 0.01);
        return uitest::waitUntil(
            [&] {
                QVImageView* v = controller_->mainImageView();
                return !v->previewLayerHidden() && v->previewImage() && !controller_->discardStatePreview() &&
                       !v->hasPendingPreviewRequest();
            },
            seconds);
    }

    // Everything queued on the image-processing queue and the main queue has run.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            QCoreApplication::processEvents();
            if (mainQueue().pump() == 0 && !mainQueue().hasPending()) break;
        }
    }

    QVImageView* mainView() { return controller_->mainImageView(); }

    std::unique_ptr<qv::UndoManager> undo_;
    std::unique_ptr<qv::UserDefaults> defaults_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<QVPreviewController> controller_;
    QVLayerController::Ref layers_;
};

}  // namespace canvastest
