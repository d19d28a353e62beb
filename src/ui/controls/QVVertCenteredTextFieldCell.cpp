#include "ui/controls/QVVertCenteredTextFieldCell.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

QVVertCenteredTextFieldCell::QVVertCenteredTextFieldCell(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVVertCenteredTextFieldCell::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void QVVertCenteredTextFieldCell::setTextColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void QVVertCenteredTextFieldCell::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QRectF QVVertCenteredTextFieldCell::drawingRectForBounds(const QRectF& rect, double lineHeight) const {
    if (editingOrSelecting_) return rect;
    QRectF r = rect;
    r.setHeight(r.height() + 2);
    r.moveTop(std::floor((rect.height() - static_cast<float>(lineHeight)) * 0.5));
    return r;
}

QRectF QVVertCenteredTextFieldCell::editingFrame(const QRectF& frame, double lineHeight) {
    const QRectF centred = drawingRectForBounds(frame, lineHeight);
    editingOrSelecting_ = true;
    const QRectF placed = drawingRectForBounds(centred, lineHeight);
    editingOrSelecting_ = false;
    return placed;
}

void QVVertCenteredTextFieldCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_);
    const QRectF r = drawingRectForBounds(rect(), QFontMetricsF(font()).lineSpacing());
    p.drawText(r, static_cast<int>((alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignTop), text_);
}
