/*
 * Draws the nine grade marks as one path of vertical lines, each centred on a pixel column so that
 * a one-point pen stays sharp.
 */
#include "ui/controls/QVSliderGradeView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

QVSliderGradeView::QVSliderGradeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

int QVSliderGradeView::markX(int i, double width) {
    if (i == 4) return static_cast<int>(std::floor(width * 0.5 - 0.5));
    // At width 121 the marks are 15 apart, from 0 to 120, so the last falls on the last pixel
    // column.
    return static_cast<int>(std::floor((width - 1) * 0.125 * i));
}

void QVSliderGradeView::paintEvent(QPaintEvent*) {
    const double h = height();
    QPainterPath path;
    for (int i = 0; i <= 8; ++i) {
        const double x = markX(i, width()) + 0.5;  // the centre of the pixel column
        double top = 2, bottom = h - 2;
        if (i == 4) top = 0, bottom = h;
        else if (i == 0 || i == 8) top = 0;
        path.moveTo(x, top);
        path.lineTo(x, bottom);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(markColor(), 1, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(path);
}
