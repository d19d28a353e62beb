#pragma once
// What the main window is doing, held once: the tool (action state, which also says whether the
// crop or the gradient tool is on), the compare layout the canvas shows, whether detailed compare
// is wished (what its button and its View item show; crop keeps the wish while the canvas shows
// the single view), and whether the canvas is in full screen. Whatever asks "are we cropping?"
// reads it here, never from a button or a bar.
//
// The checkable actions the top bar's tool buttons and the menus share: a button shows its action's
// check, and the menu item is the same action, so neither needs to be found and kept in step.
//
// Main thread.

#include <QObject>
#include <QPointer>
#include <vector>

#include "ui/canvas/QVEditingModes.h"

class QAction;
class QMenu;
class QVAbstractButton;
class QVMainMenu;

class QVWindowState : public QObject {
    Q_OBJECT

public:
    explicit QVWindowState(QObject* parent = nullptr) : QObject(parent) {}

    QVActionState tool() const { return tool_; }
    bool isCropping() const { return tool_ == QVActionState::Crop; }
    bool isGradient() const { return tool_ == QVActionState::Gradient; }
    // Brush or erase: the mask can be painted.
    bool isMaskTool() const { return tool_ == QVActionState::Brush || tool_ == QVActionState::Erase; }
    QVCompareLayout compareLayout() const { return layout_; }
    bool detailedCompare() const { return detailedCompare_; }
    bool fullScreen() const { return fullScreen_; }

    void setTool(QVActionState tool);
    void setCompareLayout(QVCompareLayout layout);
    void setDetailedCompare(bool on);
    void setFullScreen(bool on);

signals:
    // After any of the values above has changed.
    void changed();

private:
    QVActionState tool_ = QVActionState::Navigate;
    QVCompareLayout layout_ = QVCompareLayout::Single;
    bool detailedCompare_ = false;
    bool fullScreen_ = false;
};

// The checkable actions of the window's state. Their checks follow the state (never a click by
// itself: a click asks, the state answers); a bound button is pushed exactly while its action is
// checked.
class QVWindowActions : public QObject {
    Q_OBJECT

public:
    explicit QVWindowActions(QVWindowState& state, QObject* parent = nullptr);

    QAction* move() const { return move_; }
    QAction* draw() const { return draw_; }
    QAction* gradient() const { return gradient_; }
    QAction* crop() const { return crop_; }
    QAction* detailedCompare() const { return detailedCompare_; }
    QAction* fullScreen() const { return fullScreen_; }

    // The button shows the action's check from now on.
    void bind(QAction* action, QVAbstractButton* button);
    // Puts the checks back to what the state says and the bound buttons with them (after a click
    // that changed nothing, the clicked button and item show the state again).
    void showState();
    // The menu's Detailed Compare item becomes the shared action, keeping its place, title, keys,
    // tag and action name; choosing it runs the menu's handler for it.
    void shareWithMenu(QVMainMenu& menu);

private:
    QAction* make(const char* name, const char* menuAction);

    QVWindowState& state_;
    QAction *move_, *draw_, *gradient_, *crop_, *detailedCompare_, *fullScreen_;
    std::vector<std::pair<QAction*, QPointer<QVAbstractButton>>> buttons_;
};
