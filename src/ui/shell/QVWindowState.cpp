#include "ui/shell/QVWindowState.h"

#include <QAction>
#include <QMenu>

#include "ui/services/QVAbstractButton.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMenu.h"

void QVWindowState::setTool(QVActionState tool) {
    if (tool == tool_) return;
    tool_ = tool;
    emit changed();
}

void QVWindowState::setCompareLayout(QVCompareLayout layout) {
    if (layout == layout_) return;
    layout_ = layout;
    emit changed();
}

void QVWindowState::setDetailedCompare(bool on) {
    if (on == detailedCompare_) return;
    detailedCompare_ = on;
    emit changed();
}

void QVWindowState::setFullScreen(bool on) {
    if (on == fullScreen_) return;
    fullScreen_ = on;
    emit changed();
}

QVWindowActions::QVWindowActions(QVWindowState& state, QObject* parent)
    : QObject(parent),
      state_(state),
      move_(make("QVMoveAction", "")),
      draw_(make("QVDrawAction", "")),
      gradient_(make("QVGradientAction", "")),
      crop_(make("QVCropAction", "onCropButton:")),
      detailedCompare_(make("QVDetailedCompareAction", "toggleDetailedCompare:")),
      fullScreen_(make("QVFullScreenAction", "fullScreenPreviewButtonClick:")) {
    connect(&state_, &QVWindowState::changed, this, &QVWindowActions::showState);
    showState();
}

QAction* QVWindowActions::make(const char* name, const char* menuAction) {
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setCheckable(true);
    if (*menuAction) QVSetMenuItemAction(action, menuAction);
    return action;
}

void QVWindowActions::bind(QAction* action, QVAbstractButton* button) {
    if (!action || !button) return;
    buttons_.emplace_back(action, button);
    button->setPushed(action->isChecked());
}

void QVWindowActions::showState() {
    const QVActionState tool = state_.tool();
    move_->setChecked(tool == QVActionState::Navigate);
    draw_->setChecked(state_.isMaskTool());  // erase shows as the brush
    gradient_->setChecked(state_.isGradient());
    crop_->setChecked(state_.isCropping());
    detailedCompare_->setChecked(state_.detailedCompare());
    fullScreen_->setChecked(state_.fullScreen());
    for (const auto& [action, button] : buttons_)
        if (button) button->setPushed(action->isChecked());
}

void QVWindowActions::shareWithMenu(QVMainMenu& menu) {
    // Only Detailed Compare carries a check mark in the menu; Crop and Full Screen Preview are
    // plain commands there (the buttons still show their state).
    for (QAction* shared : {detailedCompare_}) {
        const QString name = QVMenuItemAction(shared);
        QAction* item = menu.itemWithAction(name);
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
        in->insertAction(item, shared);
        in->removeAction(item);
        if (owner == in) item->deleteLater();
        QPointer<QVMainMenu> m = &menu;
        connect(shared, &QAction::triggered, &menu, [m, shared] {
            if (m) m->perform(shared);
        });
    }
    showState();
}
