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
    update();
}

void QVSliderColorView::paintEvent(QPaintEvent* event) {
    if (alpha_ <= 0) return;
    QPainter p(this);
    p.setOpacity(alpha_);
    p.fillRect(rect(), color_);
}
