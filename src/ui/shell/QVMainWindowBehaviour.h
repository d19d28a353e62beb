#pragma once
// Everything a photographer does with the main window, over the window's views and its child
// controllers: the callbacks of the canvas and the bars, the single keys and Option, the menu
// validation, the side containers and backgrounds, the commands and export. The tools and the
// compare modes are `tools()`'s. The window owns the views and the children and hands them over;
// this object owns no widget and reaches nothing else.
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
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMenuValidation.h"
#include "ui/shell/QVSidePanels.h"
#include "ui/shell/QVWindowTools.h"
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
class QVWindowKeys;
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

    // ---- tools and compare ----
    QVWindowTools& tools() { return *tools_; }
    const QVWindowTools& tools() const { return *tools_; }

    // ---- keys ----
    // Key presses and releases that reach the window; true when consumed.
    bool keyPressEvent(QKeyEvent* event);
    bool keyReleaseEvent(QKeyEvent* event);
    bool optionKeyPressed() const;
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
    void wireChildren();
    void observe(const QVLayerController::Ref& controller);
    int reservedTop() const;

    Views views_;
    Children children_;
    qv::UserDefaults& defaults_;
    bool pluginMode_ = false;
    QVDocument::Ref document_;
    qv::UndoManager* undo_ = nullptr;
    std::unique_ptr<QVWindowTools> tools_;
    std::unique_ptr<QVWindowKeys> keys_;
    std::unique_ptr<QVSidePanels> sidePanels_;
    QPointer<QVShareViewController> shareView_;
    std::optional<std::string> overriddenProgressMessage_;
    bool cropSheetShown_ = false;  // the crop's progress sheet is ours and up
    std::vector<qv::ScopedObserver> observers_;
    std::function<void(Container, bool)> containerVisibilityHandler_;
    std::function<void()> revertToSavedHandler_;
    std::unique_ptr<QVWindowMenuCommands> menuCommands_;
};
