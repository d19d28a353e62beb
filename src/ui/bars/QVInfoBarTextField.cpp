/*
 * Draws a line of text as a coloured head followed by a tail in the normal colour. The setters
 * store and repaint but leave the size alone, so sizeToFit has to be called after a change of
 * text.
 */
#include "ui/bars/QVInfoBarTextField.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

QVInfoBarTextField::QVInfoBarTextField(QWidget* parent) : QWidget(parent), textColor_(Qt::white) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVInfoBarTextField::setStringValue(const QString& text) {
    text_ = text;
    colouredLength_ = 0;
    update();
}

void QVInfoBarTextField::setAttributedStringValue(const QString& text, int length, const QColor& colour) {
    text_ = text;
    // A length of 10 for a text of 6 characters becomes 6.
    colouredLength_ = std::min<int>(length, int(text.size()));
    colouredColor_ = colour;
    update();
}

void QVInfoBarTextField::setTextColor(const QColor& colour) {
    textColor_ = colour;
    update();
}

void QVInfoBarTextField::sizeToFit() {
    const QFontMetricsF m(font());
    const int w = text_.isEmpty() ? 0 : int(std::ceil(m.horizontalAdvance(text_))) + 4;
    resize(w, int(std::ceil(m.height())) + 2);
}

void QVInfoBarTextField::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setFont(font());
    const QFontMetricsF m(font());
    const double baseline = 1 + m.ascent();
    // The offsets 2 and 1 are half of the 4 and 2 points sizeToFit adds; the tail starts where the
    // head's advance ends.
    const QString head = text_.left(colouredLength_), tail = text_.mid(colouredLength_);
    p.setPen(colouredColor_);
    p.drawText(QPointF(2, baseline), head);
    p.setPen(textColor_);
    p.drawText(QPointF(2 + m.horizontalAdvance(head), baseline), tail);
}
