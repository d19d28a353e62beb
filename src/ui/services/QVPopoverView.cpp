/*
 * Paints a popover's balloon and arrow from two library images. The setters store the images, edge
 * and alpha and ask for a repaint; a change of arrow image or edge also rebuilds the turned copy.
 * Painting takes its geometry from balloonRect() and arrowRect(), which split the view between
 * them using that turned copy, so both follow the current size.
 */
#include "ui/services/QVPopoverView.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"

void QVPopoverView::setNinePartBackgroundImageName(const QString& name) {
    background_ = QVImageLibrary::imageNamed(name);
    update();
}

void QVPopoverView::setArrowPosition(int position) {
    // A number outside the enum counts as no arrow.
    arrowPosition_ = position >= ArrowNone && position <= ArrowRight ? position : ArrowNone;
    turnArrow();
    update();
}

void QVPopoverView::setArrowImageName(const QString& name) {
    arrowUp_ = QVImageLibrary::imageNamed(name);
    turnArrow();
    update();
}

void QVPopoverView::turnArrow() {
    // Qt's angles run clockwise on screen (y down).
    int degrees = 0;
    // A quarter turn clockwise takes up to right, three quarters take it to left; top and none
    // keep the image unturned.
    switch (arrowPosition_) {
    case ArrowRight: degrees = 90; break;
    case ArrowBottom: degrees = 180; break;
    case ArrowLeft: degrees = 270; break;
    default: break;
    }
    if (degrees == 0 || arrowUp_.isNull()) {
        arrow_ = arrowUp_;
        return;
    }
    // Through QImage, so that a high-resolution arrow keeps its pixel ratio.
    QImage turned = arrowUp_.toImage().transformed(QTransform().rotate(degrees));
    turned.setDevicePixelRatio(arrowUp_.devicePixelRatio());
    arrow_ = QPixmap::fromImage(turned);
}

void QVPopoverView::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    update();
}

QRect QVPopoverView::balloonRect() const {
    const QRect r = rect();
    if (arrow_.isNull()) return r;
    // Measured in points: an arrow of 40 by 20 pixels at ratio 2 takes 20 by 10, so at the top the
    // balloon starts at y 10.
    const QSize a = arrow_.deviceIndependentSize().toSize();
    switch (arrowPosition_) {
    case ArrowTop: return r.adjusted(0, a.height(), 0, 0);
    case ArrowBottom: return r.adjusted(0, 0, 0, -a.height());
    case ArrowLeft: return r.adjusted(a.width(), 0, 0, 0);
    case ArrowRight: return r.adjusted(0, 0, -a.width(), 0);
    default: return r;
    }
}

QRect QVPopoverView::arrowRect() const {
    if (arrow_.isNull() || arrowPosition_ == ArrowNone) return QRect();
    const QSize a = arrow_.deviceIndependentSize().toSize();
    const int x = (width() - a.width()) / 2, y = (height() - a.height()) / 2;
    switch (arrowPosition_) {
    case ArrowTop: return QRect(QPoint(x, 0), a);
    case ArrowBottom: return QRect(QPoint(x, height() - a.height()), a);
    case ArrowLeft: return QRect(QPoint(0, y), a);
    // Only ArrowRight gets here, as ArrowNone has returned above.
    default: return QRect(QPoint(width() - a.width(), y), a);
    }
}

void QVPopoverView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(alpha_);
    if (!background_.isNull()) {
        // Source thirds (in device pixels) and their places in the balloon (in points).
        const QSizeF src = background_.size();
        // Rounding down keeps the cuts on whole pixels and leaves the remainder to the middle: a
        // width of 20 is cut at 0, 6, 14 and 20.
        const double sx[] = {0, std::floor(src.width() / 3), src.width() - std::floor(src.width() / 3), src.width()};
        const double sy[] = {0, std::floor(src.height() / 3), src.height() - std::floor(src.height() / 3), src.height()};
        const double dpr = background_.devicePixelRatio();
        const QRectF b = balloonRect();
        // Corners are divided by the pixel ratio, so 6 pixels at ratio 2 cover 3 points; the
        // middle takes what is left.
        const double dx[] = {b.left(), b.left() + sx[1] / dpr, b.right() - (sx[3] - sx[2]) / dpr, b.right()};
        const double dy[] = {b.top(), b.top() + sy[1] / dpr, b.bottom() - (sy[3] - sy[2]) / dpr, b.bottom()};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const QRectF to(QPointF(dx[col], dy[row]), QPointF(dx[col + 1], dy[row + 1]));
                const QRectF from(QPointF(sx[col], sy[row]), QPointF(sx[col + 1], sy[row + 1]));
                // In a balloon no larger than its two corners the middle has no positive size and
                // is skipped.
                if (to.width() > 0 && to.height() > 0) p.drawPixmap(to, background_, from);
            }
    }
    if (const QRect a = arrowRect(); !a.isNull()) p.drawPixmap(a, arrow_);
}
