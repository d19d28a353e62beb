/*
 * Keeps two icons and swaps them as the pointer enters and leaves; setting the normal icon also
 * shows it at once.
 */
#include "ui/controls/QVMouseOverButton.h"

QVMouseOverButton::QVMouseOverButton(QWidget* parent) : QPushButton(parent) {}

void QVMouseOverButton::setNormalImage(const QIcon& icon) {
    normalImage_ = icon;
    setIcon(icon);
}

void QVMouseOverButton::enterEvent(QEnterEvent* event) {
    setIcon(mouseOverImage_);
    QPushButton::enterEvent(event);
}

void QVMouseOverButton::leaveEvent(QEvent* event) {
    setIcon(normalImage_);
    QPushButton::leaveEvent(event);
}
