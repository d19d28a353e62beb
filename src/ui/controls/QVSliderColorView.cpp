#include "ui/controls/QVSliderColorView.h"

#include <QPainter>

QVSliderColorView::QVSliderColorView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVSliderColorView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void QVSliderColorView::setAlphaValue(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    // An invisible swatch costs nothing to draw when it is not there at all.
    setVisible(alpha > 0);
    update();
}

void QVSliderColorView::paintEvent(QPaintEvent* event) {
    if (alpha_ <= 0) return;
    QPainter p(this);
    p.setOpacity(alpha_);
    p.fillRect(rect(), color_);
}
