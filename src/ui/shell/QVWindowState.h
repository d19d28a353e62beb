#pragma once
// What the main window is doing, held once: the tool (action state, which also says whether the
// crop or the gradient tool is on), the compare layout the canvas shows, whether detailed compare
// is wished (what its button and its View item show; crop keeps the wish while the canvas shows
// the single view), whether the canvas is in full screen, whether the navigator is shown over the
// canvas and may be used now (the special tools take it away), and whether the adjustment panel is
// in single-view mode, whether the presets browser (the styles) is shown, and the canvas background
// chosen. Whatever asks "are we cropping?" or "is the navigator up?" reads it here,
// never from a button or a bar.
//
// The checkable actions the top bar's tool buttons and the menus share: a button shows its action's
// check, and the menu item is the same action, so neither needs to be found and kept in step.
//
// Main thread.

#include <QObject>
#include <QPointer>
#include <string>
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
    bool navigator() const { return navigator_; }
    bool navigatorAvailable() const { return navigatorAvailable_; }
    bool singleView() const { return singleView_; }
    bool styles() const { return styles_; }
    // The stored name of the background the canvas shows ("back_dark_grey" and so on).
    const std::string& background() const { return background_; }

    void setTool(QVActionState tool);
    void setCompareLayout(QVCompareLayout layout);
    void setDetailedCompare(bool on);
    void setFullScreen(bool on);
    void setNavigator(bool shown);
    void setNavigatorAvailable(bool available);
    void setSingleView(bool on);
    void setStyles(bool shown);
    void setBackground(const std::string& name);

signals:
    // After any of the values above has changed.
    void changed();

private:
    // The field takes the value; the observers hear of a change only.
    template <class Value>
    void assign(Value& field, const Value& value);

    QVActionState tool_ = QVActionState::Navigate;
    QVCompareLayout layout_ = QVCompareLayout::Single;
    bool detailedCompare_ = false;
    bool fullScreen_ = false;
    bool navigator_ = false;
    bool navigatorAvailable_ = true;
    bool singleView_ = false;
    bool styles_ = false;
    std::string background_;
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
    // Enabled while the navigator may be used.
    QAction* navigator() const { return navigator_; }
    QAction* singleView() const { return singleView_; }
    QAction* styles() const { return styles_; }

    // The button shows the action's check from now on; with `showsEnabled` its enabled state too.
    void bind(QAction* action, QVAbstractButton* button, bool showsEnabled = false);
    // Puts the checks back to what the state says and the bound buttons with them (after a click
    // that changed nothing, the clicked button and item show the state again).
    void showState();
    // The menu's Detailed Compare, Styles and Single View Mode items become the shared actions,
    // keeping their places, titles, keys, tags and action names; choosing one runs the menu's handler for it.
    void shareWithMenu(QVMainMenu& menu);

private:
    QAction* make(const char* name, const char* menuAction);

    QVWindowState& state_;
    QAction *move_, *draw_, *gradient_, *crop_, *detailedCompare_, *fullScreen_, *navigator_, *singleView_, *styles_;
    struct Bound {
        QAction* action;
        QPointer<QVAbstractButton> button;
        bool showsEnabled;
    };
    std::vector<Bound> buttons_;
};
