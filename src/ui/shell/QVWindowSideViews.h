#pragma once
// The main window's side views and its canvas background: the bottom container with the presets
// browser (the styles), the right container with the side panel, the hidden left container, the
// side panel's single-view mode, and the background chosen for the canvas. What they show lands
// in the window's `QVWindowState` (styles, single view, background), which the menu's check marks
// read; nothing here finds an item by walking the menu bar.
//
// Main thread. Owns no widget; the containers slide through `QVSidePanels`.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/UserDefaults.h"
#include "ui/shell/QVSidePanels.h"
#include "ui/shell/QVWindowChildren.h"

class QMenu;
class QWidget;
class QVBackgroundView;
class QVWindowState;

class QVWindowSideViews : public QObject {
    Q_OBJECT

public:
    struct Views {
        QPointer<QWidget> content;  // the window's content area (the containers' parent)
        QPointer<QWidget> topBar;
        QPointer<QWidget> imageContainer, leftContainer, rightContainer, bottomContainer;
        QPointer<QWidget> rightPanelToggleButton;
        QPointer<QVBackgroundView> backgroundView;  // the canvas background
    };
    enum class Container { Left, Right, Bottom };

    QVWindowSideViews(Views views, QVWindowChildren children, QVWindowState& state, qv::UserDefaults& defaults,
                      QObject* parent = nullptr);
    ~QVWindowSideViews() override;

    // The window's set-up: the side panel's styles and single-view mode heard, the left container
    // hidden and the right one shown without a slide, the stored background shown.
    void setUp();

    // Told once a container has come in or gone (after its slide), so the window's own layout
    // keeps the same places.
    void setContainerVisibilityHandler(std::function<void(Container, bool)> handler) {
        containerVisibilityHandler_ = std::move(handler);
    }
    QVSidePanels& panels() { return panels_; }
    void setBottomViewVisible(bool visible, bool animated);
    void setRightViewVisible(bool visible, bool animated);
    void toggleRightView();
    bool rightBarVisible() const { return panels_.rightBarVisible(); }
    // The Tab key and the View menu's Styles item.
    void toggleStyles();
    // The View menu's Single View Mode item.
    void toggleSingleViewMode();
    // The chosen background (none: the stored one), stored and shown.
    void selectBackground(const std::optional<std::string>& name);
    // A new menu of the four backgrounds, the one shown now checked (the canvas's context menu).
    QMenu* makeBackgroundSelectionMenu(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void told(Container side, bool visible) {
        if (containerVisibilityHandler_) containerVisibilityHandler_(side, visible);
    }

    Views views_;
    QVWindowChildren children_;
    QVWindowState& state_;
    qv::UserDefaults& defaults_;
    QVSidePanels panels_;
    std::function<void(Container, bool)> containerVisibilityHandler_;
};
