/*
 * Paints one pixmap in up to five scaled pieces: the bands whose inset is not zero, then the
 * centre. The insets and the image kept by the setters are read afresh on each paint.
 */
#include "ui/controls/QVStretchImageView.h"

#include <QPainter>

QVStretchImageView::QVStretchImageView(QWidget* parent) : QWidget(parent) {}

QVStretchImageView::QVStretchImageView(const QPixmap& image, QWidget* parent) : QWidget(parent), image_(image) {
    resize(image.deviceIndependentSize().toSize());
}

void QVStretchImageView::setImage(const QPixmap& image) {
    // Copies of one pixmap share a cache key, so setting the image already shown causes no
    // repaint.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
}

void QVStretchImageView::setCapInsets(double left, double right, double top, double bottom) {
    left_ = left, right_ = right, top_ = top, bottom_ = bottom;
}

void QVStretchImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    const QSizeF is = image_.deviceIndependentSize();
    const double iw = is.width(), ih = is.height(), w = width(), h = height();
    const double dpr = image_.devicePixelRatio();
    const double l = left_, r = right_, t = top_, b = bottom_;
    // Source rectangles are in the image's pixels; y runs down here, so the top band is at y 0.
    auto piece = [&](QRectF source, QRectF target) {
        // Insets are in device-independent units: with a ratio of 2, a band 10 wide is read from
        // 20 pixels.
        p.drawPixmap(target, image_, QRectF(source.x() * dpr, source.y() * dpr, source.width() * dpr, source.height() * dpr));
    };
    if (t != 0) piece(QRectF(0, 0, iw, t), QRectF(0, 0, w, t));
    // With an image 30 wide, r 10 and a widget 100 wide, the source starts at 20 and the target at
    // 90.
    if (r != 0) piece(QRectF(iw - r, 0, r, ih), QRectF(w - r, 0, r, h));
    if (l != 0) piece(QRectF(0, 0, l, ih), QRectF(0, 0, l, h));
    if (b != 0) piece(QRectF(0, ih - b, iw, b), QRectF(0, h - b, w, b));
    piece(QRectF(l, t, iw - l - r, ih - t - b), QRectF(l, t, w - l - r, h - t - b));
}
