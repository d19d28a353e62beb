/*
 * Blocks the mouse by laying a translucent child over the view; enabling, inset changes and
 * resizes all go through one placement function.
 */
#include "ui/services/QVSView.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
// Takes every mouse event over it and dims what lies below.
class Shade : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 90)); }
    // Accepting matters in each of these handlers: Qt passes an ignored mouse event on to the
    // parent widget.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
};
}  // namespace

QVSView::QVSView(QWidget* parent) : QWidget(parent), shade_(new Shade(this)) { shade_->hide(); }

void QVSView::setUserInteractionEnabled(bool enabled) {
    enabled_ = enabled;
    placeShade();
}

void QVSView::setDisabledViewInsets(const QMargins& insets) {
    insets_ = insets;
    placeShade();
}

void QVSView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeShade();
}

void QVSView::placeShade() {
    shade_->setGeometry(disabledRect());
    shade_->setVisible(!enabled_);
    // Children created after the shade stack above it, so it is raised whenever it is placed; one
    // added while interaction is off stays above it until the next placement.
    if (!enabled_) shade_->raise();
}
