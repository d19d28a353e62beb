/*
 * Ties a window's child controllers together by installing callbacks that pass events from the
 * canvas and the bars to the tools, the side views, the document or one another. The constructor
 * only stores what it is given; nothing is connected until wire() runs. Most children may be
 * missing, which is checked either while wiring or when a callback runs. The callbacks hold bare
 * pointers, so this object and the children must exist for as long as the callbacks can fire.
 */
#include "ui/shell/QVWindowChildCallbacks.h"

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <any>
#include <cstdint>

#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/canvas/QVZoomViewController.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVWindowSideViews.h"
#include "ui/shell/QVWindowTools.h"

QVWindowChildCallbacks::QVWindowChildCallbacks(Views views, QVWindowChildren children, QVWindowTools& tools,
                                               QVWindowSideViews& sideViews, Document document, QObject* parent)
    : QObject(parent),
      views_(std::move(views)),
      children_(children),
      tools_(tools),
      sideViews_(sideViews),
      document_(std::move(document)) {}

// Passed along both ways of opening the brush context, from a click on the canvas and from the
// bar's button; 0 when there is no brush container.
int QVWindowChildCallbacks::reservedTop() const {
    return views_.brushViewContainer ? views_.brushViewContainer->height() : 0;
}

void QVWindowChildCallbacks::wire() {
    QVPreviewController* preview = children_.preview;
    // A zoom chosen in either bar is the canvas's.
    const auto zoomCanvas = [preview](std::int64_t percent) { preview->setZoom(int(percent)); };
    // zoomCanvas uses the canvas without checking it, so it is installed only when there is one;
    // the brush bar further down follows the same rule.
    if (children_.exifBar && preview) children_.exifBar->setZoomSwitchCallback(zoomCanvas);
    if (preview) {
        // A click inside opens the brush context, provided the brush bar is showing and not in
        // gradient mode; otherwise it does nothing. A click outside opens the background menu.
        preview->setBackgroundClickCallback([this](QMouseEvent* event, bool inside) {
            if (!event) return;
            if (inside) {
                QVBrushControlController* bar = children_.brushBar;
                if (bar && !bar->view()->isHidden() && !bar->gradientModeActive() && children_.brushContext &&
                    views_.imageContainer) {
                    // The event gives a screen position, while the brush context is handed one
                    // relative to the top-level window: with the window's origin at (100, 50), a
                    // click at (400, 300) becomes (300, 250).
                    const QPoint inWindow = views_.imageContainer->window()->mapFromGlobal(event->globalPosition().toPoint());
                    children_.brushContext->showAtPoint(views_.imageContainer, reservedTop(), inWindow, nullptr);
                }
                return;
            }
            QMenu* menu = sideViews_.makeBackgroundSelectionMenu(views_.content);
            // popup() returns while the menu is still open, so the menu has to delete itself on
            // closing; otherwise each click would leave one behind under its parent.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPosition().toPoint());
        });
        // The way back from zoomCanvas: both bars are told the canvas's zoom, so they agree
        // whichever of them it was chosen in.
        preview->setZoomCallback([this](int percent) {
            if (children_.exifBar) children_.exifBar->setZoom(percent);
            if (children_.brushBar) children_.brushBar->setZoom(percent);
        });
        // The tool, the option key, the layer controller and the undo manager are asked for on
        // each call, so drawing follows a change made after wiring.
        preview->setDrawCallback([this](QVStrokePhase phase, double x, double y, double scale, double pressure) {
            QVMainWindowCommands::draw(phase, {x, y}, scale, pressure, tools_.actionState(), document_.optionKeyPressed(),
                                       document_.layerController(), document_.undoManager());
        });
        preview->setCursorCallback([this]() -> QCursor {
            QVBrushControlController* bar = children_.brushBar;
            if (!bar) return QCursor();
            // Adjusting in either the bar or the brush context counts. If the bar has no cursor to
            // offer, the default one is used.
            const bool adjusting = bar->isAdjusting() || (children_.brushContext && children_.brushContext->isAdjusting());
            return bar->currentBrushCursorInAdjustMode(adjusting).value_or(QCursor());
        });
        preview->setGradientCallback(
            [this](double tilt, double length, double x, double y) { tools_.gradientChanged(tilt, length, x, y); });
        // The brush's size is its diameter; the canvas asks for the radius.
        preview->setRadiusRequestCallback([this] { return children_.brushBar ? children_.brushBar->brushSize() / 2.0 : 0.0; });
        preview->setCropCallback([this](QVCropDescription::Ref d) {
            if (children_.cropBar) children_.cropBar->setCropDescription(d);
        });
        preview->setActionClickCallback([this](const std::any&, double x, double y) { tools_.actionClick(x, y); });
        preview->zoomViewController()->setCloseCallback([this] {
            // Closing goes through a toggle, so the check is needed: with the preview already
            // hidden, the toggle would open it.
            if (tools_.isZoomPreviewVisible()) tools_.toggleZoomPreview();
        });
    }
    if (QVCropBarController* bar = children_.cropBar) {
        bar->setCallback([this](QVCropBarController::Event event, QVCropBarController*) { tools_.cropBarEvent(event); });
        // The size is asked for when needed, not fixed at wiring time; without a canvas it is an
        // empty size.
        bar->setMinimumCropSizeCallback([preview]() -> qv::Size {
            if (!preview) return {};
            const auto s = preview->minimumCropSize();
            return {s.width, s.height};
        });
    }
    if (QVBrushControlController* bar = children_.brushBar) {
        bar->setCallback([this](int code, double value) { tools_.brushBarEvent(code, value); });
        // The bar passes whether it erases now: the switch goes to the other tool.
        bar->setSwitchDrawEraseCallback(
            [this](bool erasing) { tools_.toggleActionState(erasing ? QVActionState::Brush : QVActionState::Erase); });
        if (preview) bar->setZoomSwitchCallback(zoomCanvas);
        // The bar gets questions to ask, not values, so it sees the tools' present mode each time.
        bar->setCropModeQuery([this] { return tools_.isCropMode(); });
        bar->setGradientModeQuery([this] { return tools_.isGradientMode(); });
        bar->setDropdownAction([this](QVAbstractButton* button) {
            if (children_.brushContext && views_.imageContainer)
                children_.brushContext->showFromButton(views_.imageContainer, reservedTop(), button);
        });
    }
}
