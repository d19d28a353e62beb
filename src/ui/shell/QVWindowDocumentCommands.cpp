/*
 * Runs the commands that concern the window's document as a whole. setDocument replaces the
 * document, the undo manager and the two crop observers together, and the commands read the layer
 * controller through the document held here, so they follow a change of document at once. Revert
 * takes one of two roads: the handler that reads the file again, or the shared revert over the
 * layer stack, which reaches back into this window through hooks. One of those hooks sets the
 * message that the crop observer shows on its progress sheet. Without a document, revert, clipping
 * and export do nothing.
 */
#include "ui/shell/QVWindowDocumentCommands.h"

#include <QPointer>
#include <QWidget>

#include "foundation/UndoManager.h"
#include "services/QVProgress.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "effects/QVEffectsSupport.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVExportController.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVShareViewController.h"
#include "ui/shell/QVWindowTools.h"

QVWindowDocumentCommands::QVWindowDocumentCommands(Views views, QVWindowChildren children, QVWindowTools& tools,
                                                   qv::UserDefaults& defaults, QObject* parent)
    : QObject(parent), views_(std::move(views)), children_(children), tools_(tools), defaults_(defaults) {}

// The share view is made without a parent, so Qt deletes it with nobody; the QPointer is null if
// it was never made or is already gone, and deleting null does nothing.
QVWindowDocumentCommands::~QVWindowDocumentCommands() { delete shareView_.data(); }

QVLayerController::Ref QVWindowDocumentCommands::layerController() const {
    return document_ ? document_->layerController() : nullptr;
}

// The old observers go first, so no crop of the previous document reaches the handlers once the
// members change. The new ones are registered for the new controller as their object; with no
// document the method stops before that, leaving none.
void QVWindowDocumentCommands::setDocument(const QVDocument::Ref& document, qv::UndoManager* undo) {
    observers_.clear();
    document_ = document;
    undo_ = undo;
    if (views_.shareButton) views_.shareButton->setPushed(false);
    if (shareView_) shareView_->dismiss();
    const QVLayerController::Ref controller = layerController();
    if (!controller) return;
    auto& center = qv::NotificationCenter::defaultCenter();
    const void* object = controller.get();
    observers_.emplace_back(center, QVLayerControllerApplyingCropDescriptionDidStart, object,
                            [this](const qv::Notification&) {
                                // A sheet already up (the load's) is not ours to end later.
                                if (cropSheetShown_ || QVProgress::isProgressActive(views_.window.data())) return;
                                // Records that this sheet was begun here. A crop that starts under
                                // another sheet leaves the flag false, so its finish ends nothing
                                // and the other sheet stays up.
                                cropSheetShown_ = true;
                                QVProgress::beginProgressForWindow(
                                    views_.window.data(),
                                    overriddenProgressMessage_.value_or(QVLocalizedString("Cropping...")));
                                // The window's progress and the background progress are begun as a
                                // pair; the finish handler must end both.
                                QVProgress::beginBackgroundProgress();
                            });
    observers_.emplace_back(center, QVLayerControllerApplyingCropDescriptionDidFinish, object,
                            [this](const qv::Notification&) {
                                if (cropSheetShown_) {
                                    cropSheetShown_ = false;
                                    QVProgress::endProgressForWindow(views_.window.data());
                                    QVProgress::endBackgroundProgress();
                                }
                                // Outside the sheet test on purpose of order: a crop whose sheet
                                // was not begun here still resets the gradient view.
                                if (tools_.isGradientMode() && children_.preview)
                                    children_.preview->resetGradientView();
                            });
}

// Both roads need a layer controller and an undo manager, though only the second uses the latter.
// A document with a saved file but no handler set falls through to the revert over the stack.
void QVWindowDocumentCommands::revertDocument() {
    const auto controller = layerController();
    if (!controller || !undo_) return;
    if (document_ && document_->hasSavedFile() && revertToSavedHandler_) {
        const auto revert = [this] {
            // Leaving the tools first: the crop or the gradient being edited belongs to the stack
            // that is replaced.
            tools_.toggleActionState(QVActionState::Navigate);
            revertToSavedHandler_();
        };
        // With no unsaved changes there is nothing to lose, so the file is read again without
        // asking.
        if (!document_->isDocumentEdited()) {
            revert();
            return;
        }
        // Reading the file again drops the history with the changes: nothing could undo it.
        QString name = views_.window ? views_.window->windowTitle() : QString();
        // Qt replaces "[*]" in a window title with its mark for unsaved changes, and windowTitle
        // gives it back raw: "Beach [*]" becomes "Beach " here and "Beach" once trimmed.
        name.remove("[*]");
        QVAlert alert;
        alert.messageText =
            QString::fromStdString(QVLocalizedString("Do you want to revert to the most recently saved version of the "
                                                     "document \u201c%@\u201d?"))
                .replace("%@", name.trimmed());
        alert.informativeText = QString::fromStdString(QVLocalizedString("Your current changes will be lost."));
        alert.buttons = {QString::fromStdString(QVLocalizedString("Revert")),
                         QString::fromStdString(QVLocalizedString("Cancel"))};
        // The answer comes through a callback, and `revert` holds a bare `this`; the guard has to
        // be tested before it is called.
        const QPointer<QVWindowDocumentCommands> self(this);
        const QVDocument::Ref asked = document_;
        // Button 0 is the first of the list above, Revert; changing the order of the buttons means
        // changing this test.
        QVDialogs::shared().showAlert(views_.window, alert, [self, asked, revert](int button, bool) {
            // Only for the document it was asked of, while the window still shows it.
            if (button == 0 && self && self->document_ == asked) revert();
        });
        return;
    }
    QVMainWindowCommands::RevertHooks hooks;
    // Stored in the member that the crop's start handler reads, so it must be set before the crop
    // starts; an empty optional brings back the usual message.
    hooks.setOverriddenProgressMessage = [this](std::optional<std::string> m) { overriddenProgressMessage_ = std::move(m); };
    hooks.showCropDescription = [this](const QVCropDescription::Ref& d) {
        // The bar gets a copy, so what it does to its description leaves the one handed in
        // untouched.
        if (children_.cropBar && d) children_.cropBar->setCropDescription(d->copy());
    };
    hooks.resetGradientView = [this] {
        if (children_.preview) children_.preview->resetGradientView();
    };
    hooks.navigate = [this] { tools_.toggleActionState(QVActionState::Navigate); };
    QVMainWindowCommands::revertDocument(controller, *undo_, hooks);
}

void QVWindowDocumentCommands::showClipping() {
    if (const auto controller = layerController()) QVMainWindowCommands::showClipping(*controller);
}

void QVWindowDocumentCommands::exportImage() {
    if (!document_) return;
    QString title = views_.window ? views_.window->windowTitle() : QString();
    title.remove("[*]");
    QVExportController::exportDocument(views_.window, document_, title.trimmed(), defaults_);
}

// Makes the view at the first call and again if it was destroyed. The two callbacks are set once,
// but the prepare handler is renewed at every call because it is built from the current document.
QVShareViewController* QVWindowDocumentCommands::shareViewController() {
    if (!shareView_) {
        shareView_ = new QVShareViewController();
        shareView_->setExportToImageCallback([this] { exportImage(); });
        shareView_->setCloseHandler([this] {
            if (views_.shareButton) views_.shareButton->setPushed(false);
        });
    }
    shareView_->setPrepareImagesHandler(QVExportController::prepareImagesHandler(views_.window, document_));
    return shareView_;
}

void QVWindowDocumentCommands::share() {
    QVStatistics::sharingWindowDidOpen();
    if (views_.shareButton) views_.shareButton->setPushed(true);
    shareViewController()->showFromView(views_.shareButton);
}
