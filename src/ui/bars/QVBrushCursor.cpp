/*
 * Paints brush rings and turned images into transparent pixmaps and wraps them as cursors. Each
 * cursor function gets its picture from its pixmap counterpart and adds the hot spot, so a change
 * to the drawing reaches both. Nothing is cached here between calls.
 */
#include "ui/bars/QVBrushCursor.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/bars/QVBarsSupport.h"
#include "ui/controls/QVImageLibrary.h"

QPixmap QVBrushCursor::brushCursorImage(double diameter, double softness, bool erase, bool showsAdjustArrows) {
    qvbars::registerImages();
    const double D = diameter;
    // At least one pixel, so a diameter below 0.5 still gives a pixmap that can be painted on; the
    // shapes keep using the unrounded diameter.
    const int side = std::max(1, int(std::lround(D)));
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Rings and bars count y upwards.
    p.save();
    p.translate(0, side);
    p.scale(1, -1);

    const QRectF outer(1, 1, D - 2, D - 2);
    p.setPen(QPen(QColor(255, 255, 255, int(std::lround(0.7 * 255))), 1.5));
    p.setBrush(QColor(255, 255, 255, int(std::lround(0.15 * 255))));
    p.drawEllipse(outer);
    p.setPen(QPen(QColor(0, 0, 0, int(std::lround(0.7 * 255))), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, D - 4, D - 4));

    // The sign is a plus when painting and a minus when erasing, since only the upright bars
    // depend on erase. White bars lie under thinner black ones to show on light and dark pictures.
    if (D > 20 && !showsAdjustArrows) {
        const double c = std::floor(D / 2);
        const QColor white(255, 255, 255, int(std::lround(0.7 * 255))), black(0, 0, 0, int(std::lround(0.7 * 255)));
        if (!erase) p.fillRect(QRectF(c - 1, c - 3, 3, 7), white);
        p.fillRect(QRectF(c - 3, c - 1, 7, 3), white);
        if (!erase) p.fillRect(QRectF(c, c - 2, 1, 5), black);
        p.fillRect(QRectF(c - 2, c, 5, 1), black);
    }

    // The orange ring shrinks from the full diameter at softness 0 to half of it at 100. For D =
    // 40 and softness 50, d is 30, which gives a 28 wide ring starting at 6.
    const double d = (1 - 0.005 * softness) * D;
    if (d - 2 > 0) {
        p.setPen(QPen(QColor::fromRgbF(0.9739f, 0.3586f, 0.0382f, 0.5f), 1));
        p.drawEllipse(QRectF((D - d) / 2 + 1, (D - d) / 2 + 1, d - 2, d - 2));
    }
    p.restore();

    // Drawn after the restore, because the flipped painter would turn the pixmap upside down; its
    // upward y is therefore converted to a top edge by hand.
    if (D > 20 && showsAdjustArrows) {
        const QPixmap arrows = QVImageLibrary::imageNamed("leftright_cursor");
        const double w = arrows.width(), h = arrows.height();
        const double x = std::floor((D - w) / 2), yUp = std::floor((D - h) / 2);
        p.drawPixmap(QPointF(x, side - yUp - h), arrows);
    }
    return image;
}

QCursor QVBrushCursor::brushCursorWithDiameter(double diameter, double softness, bool erase, bool showsAdjustArrows) {
    const QPixmap image = brushCursorImage(diameter, softness, erase, showsAdjustArrows);
    return QCursor(image, int(diameter / 2), int(diameter / 2));
}

QPixmap QVBrushCursor::turnedImage(const QString& name, double radians) {
    qvbars::registerImages();
    const QPixmap source = QVImageLibrary::imageNamed(name);
    // The null pixmap is passed on, and cursorWithImageName turns it into the plain arrow.
    if (source.isNull()) return source;
    const double w = source.width(), h = source.height();
    QPixmap image(source.size());
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.translate(w / 2, h / 2);
    // Counter-clockwise on screen, as the angle turns with y up.
    p.rotate(-radians * 180 / M_PI);
    p.drawPixmap(QPointF(-w / 2, -h / 2), source);
    return image;
}

QCursor QVBrushCursor::cursorWithImageName(const QString& name, double radians) {
    const QPixmap image = turnedImage(name, radians);
    if (image.isNull()) return QCursor(Qt::ArrowCursor);
    return QCursor(image, image.width() / 2, image.height() / 2);
}
