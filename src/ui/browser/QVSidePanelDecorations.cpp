/*
 * Paints two fixed decorations from the widget's current size alone, keeping no state and letting
 * mouse events fall through to what lies beneath.
 */
#include "ui/browser/QVSidePanelDecorations.h"

#include <QPainter>

QVLayersSeparatorView::QVLayersSeparatorView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVLayersSeparatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 0, 1, height()), Qt::black);
    // Bottom-up, the first line lies on the bottom edge and the second a point above it.
    const int bottom = height() - 1;
    p.fillRect(QRect(1, bottom, width() - 1, 1), QColor(97, 97, 97));
    // In a view one point high, bottom - 1 would be -1, a row outside the widget.
    if (height() >= 2) p.fillRect(QRect(1, bottom - 1, width() - 1, 1), QColor(29, 29, 29));
}

QVRoundRectView::QVRoundRectView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVRoundRectView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would stroke an outline along the rounded edge.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}
