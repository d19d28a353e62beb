#pragma once
// The main window's tools and compare modes: the action-state machine run over the window's views,
// the tool buttons and their shared actions, the crop and gradient tools' bars, quick and detailed
// compare with the compare-layout selector, the navigator and the canvas's full screen. Every fact
// it decides lands in one `QVWindowState`; the buttons, the menus and the bars read it there.
//
// Main thread. Owns no widget besides the compare-layout selector it places in the EXIF bar.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "layers/QVLayerController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/shell/QVActionStates.h"
#include "ui/shell/QVWindowChildren.h"
#include "ui/shell/QVWindowState.h"

class QAction;
class QWidget;
class QVBrushContextController;
class QVBrushControlController;
class QVButton;
class QVExifInfoBarController;
class QVPresetsAdjustController;
class QVPreviewController;
class QVSegmentControl;
class QVMask;
namespace qv {
class UndoManager;
}

class QVWindowTools : public QObject {
    Q_OBJECT

public:
    // The window's views the tools show themselves on; any may be missing.
    struct Views {
        QPointer<QVButton> moveButton, drawButton, gradientButton, cropButton;
        QPointer<QVButton> quickCompareButton, detailedCompareButton, zoomPreviewButton;
        QPointer<QVButton> histogramButton, layersButton, shareButton;
        QPointer<QWidget> undoButton, redoButton;
        QPointer<QWidget> applyCancelContainer, previewControlButtonContainer;
    };
    // The window's child controllers; not owned.
    using Children = QVWindowChildren;
    // `layerController` answers the document's layer controller (none without a document).
    QVWindowTools(Views views, Children children, std::function<QVLayerController::Ref()> layerController,
                  QObject* parent = nullptr);
    ~QVWindowTools() override;

    QVWindowState& state() { return state_; }
    const QVWindowState& state() const { return state_; }
    QVWindowActions& actions() { return *actions_; }

    // Builds the compare selector and shows the current state (the window's set-up). In plug-in
    // mode the crop tool stays off.
    void setUp(bool pluginMode);
    // Shows the current state everywhere without switching (the end of the window's set-up).
    void showInitialState();
    // A new document: detailed compare off, navigate, no mask overlay, undo from `undo`.
    void documentChanged(qv::UndoManager* undo);

    // ---- action states ----
    QVActionState actionState() const;
    QVActionState previousActionState() const { return machine_->previousActionState(); }
    void toggleActionState(QVActionState state);
    void returnToPreviousActionState() { machine_->returnToPreviousActionState(); }
    bool specialModeActive() const;
    void onMoveButton();
    void onDrawButton();
    void onGradientButton();
    // The crop button or the crop command: crop on when it is off, off (back to the state before)
    // when it is on.
    void onCropButton();
    bool isCropMode() const { return state_.isCropping(); }
    bool isGradientMode() const { return state_.isGradient(); }
    bool isOverlayActive() const { return state_.isGradient(); }
    bool canEditMask() const { return state_.isMaskTool(); }
    void validateUndoRedo();
    // Shows the EXIF bar when navigating (a new picture).
    void showExifBarForState();
    // A centre pick for an effect's control: the next action click on the canvas is passed on;
    // a pick left unfinished reports (-1, -1).
    void pickCenterWithCallback(std::function<void(double x, double y)> callback);
    bool isCenterPickUnderWay() const { return bool(centerPickCallback_); }
    // The canvas's action click (a centre pick ends with it).
    void actionClick(double x, double y);

    // ---- the tools' bars ----
    void cropBarEvent(QVCropBarController::Event event);
    void brushBarEvent(int code, double value);
    void gradientChanged(double tilt, double length, double x, double y);

    // ---- compare ----
    void toggleQuickCompare();
    void setQuickCompareActive(bool active);
    void turnOffCompare();
    bool isDetailedCompareActive() const;
    void setDetailedCompareActive(bool active);
    // The detailed-compare button or the View menu item, wishing `on`.
    void toggleDetailedCompare(bool on);
    void switchCompare();
    void updateModeSelectView();
    void setPreviewModeIndex(int index);
    QVSegmentControl* modeSelectView() const;

    // ---- navigator and full screen ----
    void setZoomPreviewVisible(bool visible);
    bool isZoomPreviewVisible() const;
    // The navigator's button, its menu item or its own close: the other of what is shown, while
    // the navigator may be used.
    void toggleZoomPreview();
    void fullScreenPreviewButtonClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class StateHost;
    void configureModeSelectView();
    // A tool button or its action chose `state`.
    void toolClicked(QAction* action, QVActionState state);
    std::shared_ptr<QVMask> activeMask() const;

    Views views_;
    Children children_;
    std::function<QVLayerController::Ref()> layerController_;
    qv::UndoManager* undo_ = nullptr;
    bool pluginMode_ = false;
    QVWindowState state_;
    std::unique_ptr<QVWindowActions> actions_;
    std::unique_ptr<StateHost> host_;
    std::unique_ptr<QVActionStateMachine> machine_;
    QPointer<QVSegmentControl> modeSelectView_;
    std::function<void(double, double)> centerPickCallback_;
};
