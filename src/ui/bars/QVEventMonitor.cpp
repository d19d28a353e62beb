#include "ui/bars/QVEventMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

QVEventMonitor::QVEventMonitor(int kinds, Handler handler) : kinds_(kinds), handler_(std::move(handler)) {
    qApp->installEventFilter(this);
}

QVEventMonitor::~QVEventMonitor() {
    if (qApp) qApp->removeEventFilter(this);
}

void QVEventMonitor::remove(std::unique_ptr<QVEventMonitor>& monitor) {
    if (!monitor) return;
    QVEventMonitor* m = monitor.release();
    m->active_ = false;
    qApp->removeEventFilter(m);
    m->deleteLater();
}

bool QVEventMonitor::eventFilter(QObject*, QEvent* event) {
    if (!active_) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease) {
        // A press is offered to parents before its release: after the release the next press,
        // even with the same time stamp (synthesised events), is another event.
        lastType_ = 0;
        return false;
    }
    int kind = 0;
    QPoint position;
    int key = 0;
    quint64 timestamp = 0;
    if (type == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) kind = LeftMouseDown;
        else if (e->button() == Qt::RightButton) kind = RightMouseDown;
        position = e->globalPosition().toPoint();
        timestamp = e->timestamp();
    } else if (type == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        kind = KeyDown;
        key = e->key();
        timestamp = e->timestamp();
    }
    if (!(kind & kinds_)) return false;
    // The same event travelling on to a parent: judged once; a swallowed one stays swallowed.
    if (timestamp == lastTimestamp_ && int(type) == lastType_ && position == lastPosition_ && key == lastKey_)
        return lastSwallowed_;
    lastTimestamp_ = timestamp;
    lastType_ = int(type);
    lastPosition_ = position;
    lastKey_ = key;
    // Copies: the handler may remove this monitor.
    const Handler handler = handler_;
    lastSwallowed_ = handler && handler(event, position);
    return lastSwallowed_;
}
