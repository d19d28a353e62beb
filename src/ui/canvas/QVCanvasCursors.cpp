/*
 * Draws turned cursors on demand and keeps them for reuse. Each public function reduces its angle
 * to whole degrees, looks it up in a static cache of its own and, on a miss, has the shape painted
 * about the centre of a transparent pixmap. The shapes are therefore laid out around the origin,
 * as they look at angle zero.
 */
#include "ui/canvas/QVCanvasCursors.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace qvcanvas {

namespace {

constexpr int kSide = 24;

int wholeDegrees(double radians) {
    // -90.4 degrees rounds to -90 and comes out as 270, so equal directions share one key and a
    // cache holds at most 360 cursors.
    int d = int(std::lround(radians * 180.0 / 3.14159265358979323846)) % 360;
    return d < 0 ? d + 360 : d;
}

// White shape with a black outline, so the cursor reads on any picture.
QCursor drawn(int degrees, const QPainterPath& shape) {
    QPixmap pixmap(kSide, kSide);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kSide / 2.0, kSide / 2.0);
    p.rotate(-degrees);  // Qt turns clockwise on screen; the angle is counter-clockwise
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(Qt::white);
    p.drawPath(shape);
    p.end();
    // The hot spot is the point the shape is turned about, so it stays put at each angle.
    return QCursor(pixmap, kSide / 2, kSide / 2);
}

QPainterPath doubleArrow() {
    QPainterPath path;
    path.moveTo(-10, 0);
    path.lineTo(-5, -5);
    path.lineTo(-5, -2);
    path.lineTo(5, -2);
    path.lineTo(5, -5);
    path.lineTo(10, 0);
    path.lineTo(5, 5);
    path.lineTo(5, 2);
    path.lineTo(-5, 2);
    path.lineTo(-5, 5);
    path.closeSubpath();
    return path;
}

QPainterPath curvedArrow() {
    QPainterPath outer;
    outer.arcMoveTo(QRectF(-8, -8, 16, 16), 200);
    // Qt counts arc angles counter-clockwise, so -140 from 200 sweeps clockwise over the top and
    // ends at 60 degrees, where the head is attached.
    outer.arcTo(QRectF(-8, -8, 16, 16), 200, -140);
    QPainterPathStroker stroker;
    stroker.setWidth(3);
    QPainterPath path = stroker.createStroke(outer);
    const QPointF tip = outer.currentPosition();
    QPainterPath head;
    head.moveTo(tip + QPointF(-5, -1));
    head.lineTo(tip + QPointF(3, -3));
    head.lineTo(tip + QPointF(0, 5));
    head.closeSubpath();
    return path.united(head);
}

}  // namespace

QCursor leftRightCursor(double radians) {
    static QHash<int, QCursor> cache;
    const int d = wholeDegrees(radians);
    auto it = cache.find(d);
    if (it == cache.end()) it = cache.insert(d, drawn(d, doubleArrow()));
    return *it;
}

QCursor rotationCursor(double radians) {
    static QHash<int, QCursor> cache;
    const int d = wholeDegrees(radians);
    auto it = cache.find(d);
    if (it == cache.end()) it = cache.insert(d, drawn(d, curvedArrow()));
    return *it;
}

}  // namespace qvcanvas
