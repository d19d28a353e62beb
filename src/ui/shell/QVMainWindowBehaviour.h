#pragma once
// Everything a photographer does with the main window, over the window's views and its child
// controllers: the callbacks of the canvas and the bars, the action states and compare modes,
// the single keys and Option, the menu validation, the side containers and backgrounds, the
// commands and export. The window owns the views and the children and hands them over; this
// object owns no widget (besides the compare-layout selector it places in the EXIF bar) and
// reaches nothing else.
//
// Main thread. The document and its undo manager come with `setDocument`.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "document/QVDocument.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/shell/QVActionStates.h"
#include "ui/shell/QVKeyCommands.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMenuValidation.h"
#include "ui/shell/QVSidePanels.h"
#include "ui/shell/QVWindowChildren.h"

class QAction;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QWidget;
class QVBackgroundView;
class QVBrushContextController;
class QVBrushControlController;
class QVButton;
class QVExifInfoBarController;
class QVPresetCollectionController;
class QVPresetsAdjustController;
class QVPreviewController;
class QVSegmentControl;
class QVShareViewController;
class QVMainMenu;
class QVWindowMenuCommands;
namespace qv {
class UndoManager;
}


class QVMainWindowBehaviour : public QObject {
    Q_OBJECT

public:
    // The window's views; any may be missing.
    struct Views {
        QPointer<QWidget> window;           // the top-level window
        QPointer<QWidget> content;          // its content area (the containers' parent)
        QPointer<QWidget> topBar;
        QPointer<QWidget> imageContainer, leftContainer, rightContainer, bottomContainer;
        QPointer<QWidget> brushViewContainer;  // hosts the EXIF bar, the brush bar and the crop bar
        QPointer<QVButton> moveButton, drawButton, gradientButton, cropButton;
        QPointer<QVButton> quickCompareButton, detailedCompareButton, zoomPreviewButton;
        QPointer<QVButton> histogramButton, layersButton, shareButton;
        QPointer<QWidget> undoButton, redoButton, rightPanelToggleButton;
        QPointer<QWidget> applyCancelContainer, previewControlButtonContainer;
        QPointer<QVBackgroundView> backgroundView;  // the canvas background
        QPointer<QMenuBar> menuBar;
    };
    // The child controllers; not owned.
    using Children = QVWindowChildren;

    QVMainWindowBehaviour(Views views, Children children, qv::UserDefaults& defaults, QObject* parent = nullptr);
    ~QVMainWindowBehaviour() override;

    // Wires the children's callbacks, places the bars in their container, builds the compare
    // selector, shows the side panel, hides the left container, chooses the stored background and
    // enters navigate (the window's set-up). `pluginMode`: started by a host.
    void setUp(bool pluginMode = false);
    // The document whose picture the window shows (nullptr: none) and its undo manager, once the
    // window's areas are bound to it (QVDocumentBinding): the tools go back to navigate, compare
    // and sharing end.
    void setDocument(const QVDocument::Ref& document, qv::UndoManager* undo);
    const QVDocument::Ref& document() const { return document_; }
    qv::UndoManager* undoManager() const { return undo_; }
    QVLayerController::Ref layerController() const;
    // The active layer's mask; none without an active layer.
    QVMask::Ref activeMask() const;
    const Views& views() const { return views_; }
    const Children& children() const { return children_; }
    qv::UserDefaults& defaults() const { return defaults_; }
    bool pluginMode() const { return pluginMode_; }

    // ---- action states and compare ----
    std::int8_t actionState() const;
    std::int8_t previousActionState() const { return states_->previousActionState(); }
    void toggleActionState(std::int8_t state);
    bool specialModeActive() const;
    void onMoveButton();
    void onDrawButton();
    void onGradientButton();
    // The crop button (`fromButton`) or the crop command (which flips the button first).
    void onCropButton(bool fromButton);
    void toggleQuickCompare();
    void setQuickCompareActive(bool active);
    void turnOffCompare();
    bool isDetailedCompareActive() const;
    void setDetailedCompareActive(bool active);
    // The detailed-compare button or the View menu item, now reading `on`.
    void toggleDetailedCompare(bool on);
    void switchCompare();
    void updateModeSelectView();
    void setPreviewModeIndex(int index);
    QVSegmentControl* modeSelectView() const;
    void setZoomPreviewVisible(bool visible);
    bool isZoomPreviewVisible() const;
    void toggleZoomPreview();
    void fullScreenPreviewButtonClick();
    bool isCropMode() const;
    bool isGradientMode() const;
    bool isOverlayActive() const;
    bool canEditMask() const;
    void validateUndoRedo();
    // A centre pick for an effect's control: the next action click on the canvas is passed on;
    // a pick left unfinished reports (-1, -1).
    void pickCenterWithCallback(std::function<void(double x, double y)> callback);
    bool isCenterPickUnderWay() const { return bool(centerPickCallback_); }

    // ---- keys ----
    // Key presses and releases that reach the window; true when consumed.
    bool keyPressEvent(QKeyEvent* event);
    bool keyReleaseEvent(QKeyEvent* event);
    bool optionKeyPressed() const { return optionKeyPressed_; }
    void setOptionKeyPressed(bool pressed);

    // ---- menus ----
    // What the main menu's rules read; the window's part of the menu (its handlers, its rules, its
    // run-time items) is `QVWindowMenuCommands`.
    QVMenuState menuState() const;
    void installMenu(QVMainMenu& menu);
    // The Source Image submenu for the document's frames (after every load).
    void rebuildSourceImageMenu();

    // ---- side panels and backgrounds ----
    enum class Container { Left, Right, Bottom };
    // Told once a container has come in or gone (after its slide), so the window's own layout
    // keeps the same places.
    void setContainerVisibilityHandler(std::function<void(Container, bool)> handler) {
        containerVisibilityHandler_ = std::move(handler);
    }
    QVSidePanels& sidePanels() { return *sidePanels_; }
    void setBottomViewVisible(bool visible, bool animated);
    void setRightViewVisible(bool visible, bool animated);
    void toggleRightView();
    bool rightBarVisible() const { return sidePanels_->rightBarVisible(); }
    void toggleStyles();
    // The chosen background (none: the stored one), stored and shown.
    void selectBackground(const std::optional<std::string>& name);
    QMenu* makeBackgroundSelectionMenu(QWidget* parent = nullptr);
    // While a progress sheet is up the window keeps its size.
    bool resizeLocked() const;

    // ---- commands ----
    // A document with a native file of its own goes back to that file through the handler (the
    // window reads it again); one never saved goes back to a new layer of the merged image.
    void revertDocument();
    void setRevertToSavedHandler(std::function<void()> handler) { revertToSavedHandler_ = std::move(handler); }
    void showClipping();
    void exportImage();
    void share();
    QVShareViewController* shareViewController();
    const std::optional<std::string>& overriddenProgressMessage() const { return overriddenProgressMessage_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class StateHost;
    class OptionHost;
    void wireChildren();
    void configureModeSelectView();
    void observe(const QVLayerController::Ref& controller);
    void runKeyCommand(const QVKeyResult& result);
    int reservedTop() const;
    void cropBarEvent(QVCropBarController::Event event);
    void brushBarEvent(int code, double value);
    void gradientChanged(double tilt, double length, double x, double y);

    Views views_;
    Children children_;
    qv::UserDefaults& defaults_;
    bool pluginMode_ = false;
    QVDocument::Ref document_;
    qv::UndoManager* undo_ = nullptr;
    std::unique_ptr<StateHost> stateHost_;
    std::unique_ptr<QVActionStateMachine> states_;
    std::unique_ptr<OptionHost> optionHost_;
    QVOptionKeyTracker optionTracker_;
    bool optionKeyPressed_ = false;
    std::unique_ptr<QVSidePanels> sidePanels_;
    QPointer<QVSegmentControl> modeSelectView_;
    QPointer<QVShareViewController> shareView_;
    std::function<void(double, double)> centerPickCallback_;
    std::optional<std::string> overriddenProgressMessage_;
    bool cropSheetShown_ = false;  // the crop's progress sheet is ours and up
    std::vector<qv::ScopedObserver> observers_;
    std::function<void(Container, bool)> containerVisibilityHandler_;
    std::function<void()> revertToSavedHandler_;
    std::unique_ptr<QVWindowMenuCommands> menuCommands_;
};
