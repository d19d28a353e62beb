/*
 * Draws the thumb image and leaves its placing and the mouse to the parent view.
 */
#include "ui/controls/QVSliderThumbView.h"

#include <QPainter>

#include "ui/controls/QVImageLibrary.h"

QVSliderThumbView::QVSliderThumbView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVSliderThumbView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

void QVSliderThumbView::paintEvent(QPaintEvent*) {
    const QPixmap image = QVImageLibrary::imageNamed("slider_thumb");
    QPainter p(this);
    // In a view 18 high, an image 14 high is drawn from y 2.
    p.drawPixmap(QPointF(0, height() - 2 - image.height()), image);
}
