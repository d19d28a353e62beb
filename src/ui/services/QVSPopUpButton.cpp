/*
 * Opens a menu on a press and passes a pick through the selection, which updates the title, before
 * the action is sent.
 */
#include "ui/services/QVSPopUpButton.h"

#include <QMouseEvent>

QVSPopUpButton::QVSPopUpButton(QWidget* parent)
    : QVAbstractButton(parent), selection_([this](const QString& title) { setTitle(title); }) {
    setAlignment(Qt::AlignLeft);
}

void QVSPopUpButton::setPopUpMenu(QMenu* menu) {
    disconnect(triggered_);
    disconnect(closed_);
    selection_.setMenu(menu);
    if (!menu) return;
    triggered_ = connect(menu, &QMenu::triggered, this, [this](QAction* item) {
        // QMenu also emits triggered for actions in its submenus; those are not in this menu's own
        // list and are ignored.
        if (!selection_.contains(item)) return;
        selection_.setSelectedItem(item);
        sendAction();
    });
    // popup returns at once, so the press ends here, when the menu hides.
    closed_ = connect(menu, &QMenu::aboutToHide, this, [this] {
        endTracking();
        setPushed(false);
    });
}

void QVSPopUpButton::mousePressEvent(QMouseEvent* event) {
    QMenu* menu = selection_.menu();
    if (!buttonEnabled() || !menu || !rect().contains(event->position().toPoint())) return;
    QVAbstractButton::mousePressEvent(event);
    menu->popup(mapToGlobal(rect().topLeft()), selection_.itemWithSelectedTag());
}
