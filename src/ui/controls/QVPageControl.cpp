/*
 * Lays out, paints and hit-tests a centred row of square dots, all through rectForItemIndex, so
 * what is clicked matches what is drawn. A press selects the dot under it before the action runs,
 * so the handler already reads the new index.
 */
#include "ui/controls/QVPageControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"

QVPageControl::QVPageControl(QWidget* parent) : QWidget(parent) {}

void QVPageControl::setNumberOfItems(std::int64_t n) {
    if (n == numberOfItems_) return;
    numberOfItems_ = n;
    update();
}

// The index is not checked against the count; one outside the row leaves every dot drawn with the
// normal image.
void QVPageControl::setSelectedIndex(std::int64_t index) {
    if (index == selectedIndex_) return;
    selectedIndex_ = index;
    update();
}

QPixmap QVPageControl::backgroundImage() const {
    return backgroundImage_.isNull() ? QVImageLibrary::imageNamed("Paging") : backgroundImage_;
}

QPixmap QVPageControl::selectedBackgroundImage() const {
    return selectedBackgroundImage_.isNull() ? QVImageLibrary::imageNamed("Paging_Active") : selectedBackgroundImage_;
}

void QVPageControl::setTarget(QObject* target, Action action) {
    target_ = target;
    action_ = std::move(action);
}

// With height 10, width 100 and three items, the gap is 5, the row 40 and the left edge 30, so the
// dots start at 30, 45 and 60. A row wider than the control gets a negative left edge and
// overflows on both sides.
QRect QVPageControl::rectForItemIndex(std::int64_t i) const {
    const std::int64_t n = numberOfItems_;
    const std::int64_t s = static_cast<std::int64_t>(height());
    const std::int64_t g = s / 2;
    const std::int64_t total = s * n + g * (n - 1);
    const std::int64_t left = static_cast<std::int64_t>(std::floor((width() - total) * 0.5));
    return QRect(static_cast<int>(left + i * (s + g)), 0, static_cast<int>(s), static_cast<int>(s));
}

void QVPageControl::paintEvent(QPaintEvent*) {
    if (numberOfItems_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap normal = backgroundImage(), selected = selectedBackgroundImage();
    for (std::int64_t i = 0; i < numberOfItems_; ++i) p.drawPixmap(rectForItemIndex(i), i == selectedIndex_ ? selected : normal);
}

void QVPageControl::mousePressEvent(QMouseEvent* event) {
    if (numberOfItems_ <= 0) return;
    const QPointF point = event->position();
    for (std::int64_t i = 0; i < numberOfItems_; ++i) {
        // A press in the gap between two dots matches none and changes nothing.
        if (!QRectF(rectForItemIndex(i)).contains(point)) continue;
        setSelectedIndex(i);
        // The target only guards the call: once that object is destroyed the pointer is null and
        // the action is no longer sent.
        if (target_ && action_) action_(this);
        return;
    }
}
