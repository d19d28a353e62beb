#pragma once
// The main window's coordinator: it makes the window's parts over its views and its child
// controllers and hands each the document. The single keys and Option are `QVWindowKeys`'s; the
// menu's handlers and rules `QVWindowMenuCommands`'; the callbacks of the canvas and the bars are
// wired by `QVWindowChildCallbacks`; the tools and the compare modes are `tools()`'s; the side
// containers, the styles, single-view mode and the backgrounds are `sideViews()`'s; revert,
// export, sharing and the crop's sheet are `documentCommands()`'s. The window owns the views and
// the children; this object owns no widget and reaches nothing else.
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
#include "ui/shell/QVWindowChildCallbacks.h"
#include "ui/shell/QVWindowDocumentCommands.h"
#include "ui/shell/QVWindowSideViews.h"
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

    // ---- side views and backgrounds ----
    QVWindowSideViews& sideViews() { return *sideViews_; }
    // While a progress sheet is up the window keeps its size.
    bool resizeLocked() const;

    // ---- commands on the document ----
    QVWindowDocumentCommands& documentCommands() { return *documentCommands_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observe(const QVLayerController::Ref& controller);

    Views views_;
    Children children_;
    qv::UserDefaults& defaults_;
    bool pluginMode_ = false;
    QVDocument::Ref document_;
    qv::UndoManager* undo_ = nullptr;
    std::unique_ptr<QVWindowTools> tools_;
    std::unique_ptr<QVWindowKeys> keys_;
    std::unique_ptr<QVWindowSideViews> sideViews_;
    std::unique_ptr<QVWindowDocumentCommands> documentCommands_;
    std::unique_ptr<QVWindowChildCallbacks> childCallbacks_;
    std::vector<qv::ScopedObserver> observers_;
    std::unique_ptr<QVWindowMenuCommands> menuCommands_;
};
