#include "ui/shell/QVDocumentBinding.h"

#include "foundation/UndoManager.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVPresetManager.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVPreviewController.h"

QVDocumentBinding::QVDocumentBinding(QVWindowChildren children, QVPresetManager& presets,
                                     std::function<void()> historyChanged)
    : children_(children), presets_(presets), historyChanged_(std::move(historyChanged)) {}

void QVDocumentBinding::bind(const QVDocument::Ref& document) {
    observers_.clear();
    document_ = document;
    const QVLayerController::Ref controller = document_ ? document_->layerController() : nullptr;
    if (controller) {
        // Before the areas take the document: the layers panel chooses its first layer as it does.
        controller->setShowHighlightsClipping(false);
        controller->setShowShadowsClipping(false);
        QVLayerCoordinator::sharedCoordinator().reset();
        presets_.resetPresetsAmount();
        document_->undoManager().setLevelsOfUndo(QVDocument::kLevelsOfUndo);
        // The stack is made before any area hears of it. Made while the layers panel watches,
        // its first layer would be chosen before it is known to be the merged picture's, and
        // the adjustment panel would leave out what only that layer shows (its tone mapping).
        controller->layers();
    }
    // Every area works on the new document's layer controller; a new one starts empty, so no
    // picture of the document before stands for it.
    if (children_.browser) children_.browser->setLayerController(controller);
    if (children_.preview) children_.preview->setLayerController(controller);
    if (children_.brushBar) children_.brushBar->setLayerController(controller);
    if (children_.sidePanel) children_.sidePanel->setLayerController(controller);  // the histogram and the layers panel
    resetChildren();
    if (!document_) return;
    if (children_.histogram) children_.histogram->resetHistogram();
    observe(document_);
}

void QVDocumentBinding::resetChildren() {
    if (children_.exifBar) children_.exifBar->setShowZoom(false);
    if (children_.preview) children_.preview->resetGradientView();
    if (children_.brushBar) {
        children_.brushBar->setTiltInRadians(0);
        children_.brushBar->setGradientOpacity(1.0);
    }
}

void QVDocumentBinding::observe(const QVDocument::Ref& document) {
    auto& center = qv::NotificationCenter::defaultCenter();
    observers_.emplace_back(center, qv::UndoManager::CheckpointNotification, &document->undoManager(),
                            [this](const qv::Notification&) {
                                if (historyChanged_) historyChanged_();
                            });
    // The bar's size is the picture's as the canvas shows it: cropped, and turned.
    const QVLayerController::Ref controller = document->layerController();
    for (const char* name : {QVLayerControllerNewCroppedImageIsSetNotification, QVLayerControllerDidChangeOrientationNotification})
        observers_.emplace_back(center, name, controller.get(), [this](const qv::Notification&) {
            const QVLayerController::Ref c = document_ ? document_->layerController() : nullptr;
            if (children_.exifBar && c) children_.exifBar->presentImageData(c->sourceImage(), c->orientation());
        });
}
