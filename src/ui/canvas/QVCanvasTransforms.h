#pragma once
// From the canvas's own axes (y upwards, turned counter-clockwise by the view's rotation about
// its centre, as the geometry in QVCanvasGeometry.h counts) to a widget's pixels (y downwards),
// and rectangles between the two.

#include <QRectF>
#include <QTransform>

#include "ui/canvas/QVCanvasGeometry.h"

namespace qvcanvas {

// Maps points of a logical area `logical` (y up) turned by `rotation` (0, 90, 180, 270; the
// area's width and height are exchanged on screen at 90 and 270) onto a widget of `widget`.
QTransform logicalToWidget(Size logical, Size widget, int rotation);
// The logical size a widget of `widget` holds at `rotation`.
Size logicalSizeForWidget(Size widget, int rotation);

inline QRectF toQt(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }
inline Rect fromQt(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
// A rectangle of a y-up parent of height `parentHeight` in Qt's y-down axes, and back.
inline QRectF flipped(const Rect& r, double parentHeight) {
    return QRectF(r.x, parentHeight - r.y - r.height, r.width, r.height);
}
inline Rect unflipped(const QRectF& r, double parentHeight) {
    return {r.x(), parentHeight - r.y() - r.height(), r.width(), r.height()};
}

}  // namespace qvcanvas
