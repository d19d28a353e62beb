#include "ui/controls/QVBackgroundGradientView.h"

#include <QLinearGradient>
#include <QPainter>

QVBackgroundGradientView::QVBackgroundGradientView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVBackgroundGradientView::viewWillStartLiveResize() { liveResize_ = true; }

void QVBackgroundGradientView::viewDidEndLiveResize() {
    liveResize_ = false;
    update();  // the whole view, whatever was dirty
}

void QVBackgroundGradientView::paintEvent(QPaintEvent*) {
    if (liveResize_ && !drawn_.isNull()) {
        QPainter(this).drawImage(rect(), drawn_);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    drawn_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    drawn_.setDevicePixelRatio(dpr);
    drawn_.fill(Qt::transparent);
    QPainter p(&drawn_);
    const double x = 0, y = 0, w = width(), h = height();
    const double cx = x + w / 2, cy = y + h / 2;
    const QColor dark(0, 0, 0, 64);
    // Each darkening runs from an edge to 20 % past the centre and is clear beyond it (pad spread
    // fills before the start with the edge colour and after the end with clear).
    auto darken = [&](QPointF from, QPointF to) {
        QLinearGradient g(from, to);
        g.setColorAt(0, dark);
        g.setColorAt(1, Qt::transparent);
        g.setSpread(QGradient::PadSpread);
        p.fillRect(rect(), g);
    };
    darken(QPointF(x, cy), QPointF(cx + 0.2 * w, cy));
    darken(QPointF(x + w, cy), QPointF(cx - 0.2 * w, cy));
    darken(QPointF(cx, y + h), QPointF(cx, cy - 0.2 * h));
    darken(QPointF(cx, y), QPointF(cx, cy + 0.2 * h));
    p.end();
    QPainter(this).drawImage(rect(), drawn_);
}
