#pragma once
// Pointer movement sent straight to a widget, as the widget gets it: on the X platform
// QTest::mouseMove moves the real pointer instead, and the event arrives later, if at all.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace barstest {

// A move to `p` (widget coordinates) with `buttons` held: none for a hover, the left one in a drag.
inline void mouseMove(QWidget* w, QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}
inline void mouseDrag(QWidget* w, QPoint p) { mouseMove(w, p, Qt::LeftButton); }

}  // namespace barstest
