/*
 * Asks the delegate at two points of a drag: on entry whether it wants the data, and on the drop
 * to carry out the operation, whose result decides whether the drop is accepted.
 */
#include "ui/controls/QVTrashView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>

#include "effects/QVEffectsSupport.h"

QVTrashView::QVTrashView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void QVTrashView::dragEnterEvent(QDragEnterEvent* event) {
    // Calling an empty std::function throws, so each callback is tested before its call.
    if (hasDelegate_ && delegate_.shouldTrashInfo && delegate_.shouldTrashInfo(this, event->mimeData())) {
        event->setDropAction(Qt::MoveAction);  // the delete operation
        event->accept();
        return;
    }
    // A refused entry keeps this drag's drop from reaching dropEvent.
    event->ignore();
}

void QVTrashView::dropEvent(QDropEvent* event) {
    const bool done =
        hasDelegate_ && delegate_.performDragOperation && delegate_.performDragOperation(this, event->mimeData());
    if (done) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QVTrashView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setPen(Qt::white);
    p.drawText(event->rect(), Qt::AlignCenter, QString::fromStdString(QVLocalizedString("DRAG HERE TO DELETE")));
}
