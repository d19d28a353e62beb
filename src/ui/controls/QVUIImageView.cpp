/*
 * Accepts mouse presses and moves so that they do not travel on to the parent widget, and turns a
 * left press into a window move where both the view and the window allow it.
 */
#include "ui/controls/QVUIImageView.h"

#include <QMouseEvent>
#include <QWindow>

bool QVUIImageView::windowMovesByBackground(const QWidget* window) {
    return window && window->isWindow() && (window->windowFlags() & Qt::FramelessWindowHint);
}

void QVUIImageView::mousePressEvent(QMouseEvent* event) {
    event->accept();  // the press is the view's: nothing below acts on it
    if (event->button() == Qt::LeftButton && mouseDownCanMoveWindow() && windowMovesByBackground(window()))
        moveWindow();
}

void QVUIImageView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void QVUIImageView::moveWindow() {
    // The handle is null until the window has its native counterpart.
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}
