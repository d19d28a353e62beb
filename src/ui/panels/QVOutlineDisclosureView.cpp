/*
 * Turns and paints a small arrow. expanded_ takes its new value at once, while rotation_, the
 * angle that painting reads, either jumps there or is carried there by the animation, with a
 * repaint at each step. Image, expandable state and angle are independent, so swapping the picture
 * in mid-turn does not disturb the turn.
 */
#include "ui/panels/QVOutlineDisclosureView.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/controls/QVImageLibrary.h"

QVOutlineDisclosureView::QVOutlineDisclosureView(QWidget* parent) : QWidget(parent) {
    animation_.setDuration(static_cast<int>(kAnimationSeconds * 1000));
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        rotation_ = v.toDouble();
        update();
    });
    setImageName("arrow_group");
    setFixedSize(12, 12);
}

void QVOutlineDisclosureView::setExpanded(bool expanded, bool animated) {
    const bool changed = expanded != expanded_;
    expanded_ = expanded;
    const double target = expanded ? 90.0 : 0.0;
    // Stopping first leaves rotation_ where the arrow stands, so a reversal starts from there:
    // collapsing at 40 degrees runs from 40 to 0, still over the full duration.
    animation_.stop();
    if (animated && rotation_ != target) {
        animation_.setStartValue(rotation_);
        animation_.setEndValue(target);
        animation_.start();
    } else {
        rotation_ = target;
        update();
    }
    // Sent while an animated turn is still under way, and not for a repeated value, though a
    // repeat may still move the arrow.
    if (changed) emit expandedChanged(expanded_);
}

void QVOutlineDisclosureView::setExpandable(bool expandable) {
    if (expandable == expandable_) return;
    expandable_ = expandable;
    update();
}

void QVOutlineDisclosureView::setImageName(const QString& name) {
    imageName_ = name;
    setImage(QVImageLibrary::imageNamed(name));
}

void QVOutlineDisclosureView::setImage(const QPixmap& image) {
    // A null image always gets through, because it switches painting to the drawn triangle.
    if (image.cacheKey() == image_.cacheKey() && !image.isNull()) return;
    image_ = image;
    update();
}

void QVOutlineDisclosureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(arrowOpacity());
    const QRectF box(0, 0, width(), height());
    p.translate(box.center());
    p.rotate(rotation_);
    p.translate(-box.center());
    if (!image_.isNull()) {
        p.drawPixmap(box, image_, QRectF(image_.rect()));
        return;
    }
    // No image registered under the name: a plain right-pointing triangle stands in for it.
    QPainterPath arrow;
    arrow.moveTo(box.width() * 0.3, box.height() * 0.2);
    arrow.lineTo(box.width() * 0.8, box.height() * 0.5);
    arrow.lineTo(box.width() * 0.3, box.height() * 0.8);
    arrow.closeSubpath();
    p.fillPath(arrow, QColor(194, 194, 194));
}
