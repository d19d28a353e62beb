/*
 * Keeps the window's state values and mirrors them onto checkable actions, bound buttons and menu
 * items. A setter stores a value and signals a change; the actions object answers by rereading the
 * whole state, setting its actions' checks first and then copying those to the buttons. A click on
 * a shared menu item runs the other way: the menu performs the command, and the checks are then
 * read back from the state.
 */
#include "ui/shell/QVWindowState.h"

#include <QAction>
#include <QMenu>

#include "ui/services/QVAbstractButton.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMenu.h"

template <class Value>
void QVWindowState::assign(Value& field, const Value& value) {
    // An equal value ends here without a signal, so an observer that sets the same value again
    // while being told cannot start a loop. The field is written before the signal because
    // observers read the state through its getters.
    if (field == value) return;
    field = value;
    emit changed();
}

void QVWindowState::setTool(QVActionState tool) { assign(tool_, tool); }
void QVWindowState::setCompareLayout(QVCompareLayout layout) { assign(layout_, layout); }
void QVWindowState::setDetailedCompare(bool on) { assign(detailedCompare_, on); }
void QVWindowState::setFullScreen(bool on) { assign(fullScreen_, on); }
void QVWindowState::setNavigator(bool shown) { assign(navigator_, shown); }
void QVWindowState::setNavigatorAvailable(bool available) { assign(navigatorAvailable_, available); }
void QVWindowState::setSingleView(bool on) { assign(singleView_, on); }
void QVWindowState::setStyles(bool shown) { assign(styles_, shown); }
void QVWindowState::setBackground(const std::string& name) { assign(background_, name); }

QVWindowActions::QVWindowActions(QVWindowState& state, QObject* parent)
    : QObject(parent),
      state_(state),
      move_(make("QVMoveAction", "")),
      draw_(make("QVDrawAction", "")),
      gradient_(make("QVGradientAction", "")),
      crop_(make("QVCropAction", "onCropButton:")),
      detailedCompare_(make("QVDetailedCompareAction", "toggleDetailedCompare:")),
      fullScreen_(make("QVFullScreenAction", "fullScreenPreviewButtonClick:")),
      navigator_(make("QVNavigatorAction", "showNavigator:")),
      singleView_(make("QVSingleViewAction", "toggleSingleViewMode:")),
      styles_(make("QVStylesAction", "toggleStyles:")) {
    connect(&state_, &QVWindowState::changed, this, &QVWindowActions::showState);
    // The signal reports later changes only, so the starting values are shown here: with the
    // default Navigate tool, the move action begins checked.
    showState();
}

QAction* QVWindowActions::make(const char* name, const char* menuAction) {
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setCheckable(true);
    if (*menuAction) QVSetMenuItemAction(action, menuAction);
    return action;
}

void QVWindowActions::bind(QAction* action, QVAbstractButton* button, bool showsEnabled) {
    if (!action || !button) return;
    // The button is held weakly and skipped once destroyed. The action is a plain pointer, so it
    // must live as long as this object.
    buttons_.push_back({action, button, showsEnabled});
    button->setPushed(action->isChecked());
    if (showsEnabled) button->setButtonEnabled(action->isEnabled());
}

void QVWindowActions::showState() {
    const QVActionState tool = state_.tool();
    move_->setChecked(tool == QVActionState::Navigate);
    draw_->setChecked(state_.isMaskTool());  // erase shows as the brush
    gradient_->setChecked(state_.isGradient());
    crop_->setChecked(state_.isCropping());
    detailedCompare_->setChecked(state_.detailedCompare());
    fullScreen_->setChecked(state_.fullScreen());
    navigator_->setChecked(state_.navigator());
    navigator_->setEnabled(state_.navigatorAvailable());
    singleView_->setChecked(state_.singleView());
    styles_->setChecked(state_.styles());
    // Buttons copy from the actions, so this loop has to follow the updates above.
    for (const Bound& b : buttons_) {
        if (!b.button) continue;
        b.button->setPushed(b.action->isChecked());
        if (b.showsEnabled) b.button->setButtonEnabled(b.action->isEnabled());
    }
}

void QVWindowActions::shareWithMenu(QVMainMenu& menu) {
    // Only Detailed Compare, Styles and Single View Mode carry a check mark in the menu; Crop, Full
    // Screen Preview and Show Navigator are plain commands there (the buttons still show their
    // state).
    for (QAction* shared : {detailedCompare_, styles_, singleView_}) {
        const QString name = QVMenuItemAction(shared);
        QAction* item = menu.itemWithAction(name);
        // On a repeated call the lookup may return the shared action itself, which is already in
        // place.
        if (!item || item == shared) continue;
        auto* owner = qobject_cast<QMenu*>(item->parent());
        QMenu* in = nullptr;
        for (QAction* top : menu.allItems())
            if (top->menu() && top->menu()->actions().contains(item)) in = top->menu();
        if (!in) continue;
        shared->setText(item->text());
        shared->setShortcuts(item->shortcuts());
        shared->setShortcutContext(item->shortcutContext());
        // The tag, the action name and the key named beside the title.
        for (const QByteArray& property : item->dynamicPropertyNames())
            shared->setProperty(property.constData(), item->property(property.constData()));
        // The old item marks the position, so it must still be in the menu when the shared action
        // goes in.
        in->insertAction(item, shared);
        in->removeAction(item);
        // Deleted only when this menu is its parent; otherwise it is just taken out. The pointer
        // stays valid until control returns to the event loop.
        if (owner == in) item->deleteLater();
        QPointer<QVMainMenu> m = &menu;
        // The item has flipped its own check; after the command it shows the state again, also
        // when the command was refused.
        connect(shared, &QAction::triggered, &menu, [this, m, shared] {
            if (m) m->perform(shared);
            // If styles are shown and the command is refused, the click has unchecked the item but
            // the state still says true, so this checks it again. Setting a check doesn't emit
            // triggered, so the command isn't run twice.
            showState();
        });
    }
    showState();
}
