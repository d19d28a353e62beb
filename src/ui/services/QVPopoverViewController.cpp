#include "ui/services/QVPopoverViewController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/services/QVPopoverManager.h"

QVPopoverViewController::QVPopoverViewController(QWidget* content)
    : window_(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)) {
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window_->adjustSize();
}

QVPopoverViewController::~QVPopoverViewController() {
    if (isShown()) dismissAnimated(false);
    delete window_;
}

bool QVPopoverViewController::isShown() const { return window_->isVisible(); }

QPoint QVPopoverViewController::originFor(const QWidget* anchor) const {
    const QRectF a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QSizeF s = window_->size();
    QPointF origin;
    switch (position_) {
    case Below: origin = QPointF(a.center().x() - s.width() / 2, a.bottom()); break;
    case Above: origin = QPointF(a.center().x() - s.width() / 2, a.top() - s.height()); break;
    case Left: origin = QPointF(a.left() - s.width(), a.center().y() - s.height() / 2); break;
    case Right: origin = QPointF(a.right(), a.center().y() - s.height() / 2); break;
    }
    return origin.toPoint() + offset_;
}

void QVPopoverViewController::showFromView(QWidget* anchor) {
    if (!anchor) return;
    anchor_ = anchor;
    skipsLeft_ = eventsToSkip_;
    window_->move(originFor(anchor));
    window_->show();
    qApp->installEventFilter(this);
    QVPopoverManager::sharedManager().popoverDidShow(this);
}

void QVPopoverViewController::dismissAnimated(bool) {
    if (!isShown()) return;
    qApp->removeEventFilter(this);
    window_->hide();
    QVPopoverManager::sharedManager().popoverDidClose(this);
    if (closeHandler_) closeHandler_();
}

bool QVPopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !isShown()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (!widget) return false;
    // A press reaches the filter once for each widget it is offered to (its window first, then
    // the widget under it and its parents); judge each press once.
    if (mouse->timestamp() == lastPressTime_ && global == lastPressAt_) return false;
    lastPressTime_ = mouse->timestamp();
    lastPressAt_ = global;
    const bool inPopover = window_->frameGeometry().contains(global) || window_->isAncestorOf(widget) || widget == window_;
    const bool onAnchor = anchor_ && (anchor_ == widget || anchor_->isAncestorOf(widget));
    if (inPopover || onAnchor) return false;
    if (skipsLeft_ > 0) {
        --skipsLeft_;
        return false;
    }
    dismissAnimated(true);
    return false;
}
