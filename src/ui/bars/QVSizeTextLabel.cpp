/*
 * Paints a border and background of its own, then lets QLineEdit draw over them with a transparent
 * base colour.
 */
#include "ui/bars/QVSizeTextLabel.h"

#include <QPainter>

#include "ui/services/QVSColor.h"

QVSizeTextLabel::QVSizeTextLabel(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, QColor(220, 220, 220));
    setPalette(palette);
}

void QVSizeTextLabel::focusInEvent(QFocusEvent* event) {
    if (!colorWasSet_) {
        // The caret is drawn in the text colour of the palette, which is the field's own already.
        colorWasSet_ = true;
    }
    QLineEdit::focusInEvent(event);
}

void QVSizeTextLabel::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before QLineEdit opens its own on the same widget.
        QPainter p(this);
        p.fillRect(rect(), QVSColor::calibratedWhite(50 / 255.0));
        // Inset by 1 point on each side, so the lighter fill remains visible as the border.
        p.fillRect(QRect(1, 1, width() - 2, height() - 2), QVSColor::calibratedWhite(28 / 255.0));
    }
    QLineEdit::paintEvent(event);
}
