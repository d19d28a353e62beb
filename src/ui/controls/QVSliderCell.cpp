/*
 * Paints a QSlider from images instead of the style's look, working out the bar and knob
 * rectangles from the widget's size, value and range at each paint. Image sizes are read at first
 * use and shared by all instances.
 */
#include "ui/controls/QVSliderCell.h"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"

namespace {
QSizeF knobSize() {
    static const QSizeF size = QVImageLibrary::imageNamed("slider_thumb").deviceIndependentSize();
    return size;
}
}  // namespace

QVSliderCell::QVSliderCell(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

double QVSliderCell::sliderHeight() {
    static const double height = QVImageLibrary::imageNamed("presets_slider_center").deviceIndependentSize().height();
    return height;
}

QRect QVSliderCell::knobRect() const {
    const QSizeF k = knobSize();
    double f = double(value() - minimum()) / double(maximum() - minimum());
    // An empty range divides 0 by 0, and the resulting NaN must not reach the conversion to int.
    if (!std::isfinite(f)) f = 0;
    // At width 200 with a knob 11 wide the travel is 177, so the middle of the range gives
    // round(88.5) + 6 = 95.
    const double x = std::round(f * (width() - 12 - k.width())) + 6;
    const double y = std::round((height() - k.height()) * 0.5);
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(k.width()), static_cast<int>(k.height()));
}

QRect QVSliderCell::barRect() const {
    const double h = sliderHeight();
    return QRect(0, static_cast<int>(std::floor((height() - h) * 0.5)), width(), static_cast<int>(h));
}

void QVSliderCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect bar = barRect();
    const QRect well = bar.adjusted(6, 5, -6, -5);
    // The gradient goes down first, since the bar images are painted over it.
    if (!well.isEmpty()) {
        QLinearGradient g(well.topLeft(), well.topRight());
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, QColor::fromRgbF(0.82f, 0.82f, 0.82f));
        p.fillRect(well, g);
    }
    const QPixmap left = QVImageLibrary::imageNamed("presets_slider_left");
    const QPixmap center = QVImageLibrary::imageNamed("presets_slider_center");
    const QPixmap right = QVImageLibrary::imageNamed("presets_slider_right");
    p.drawPixmap(QRect(bar.x(), bar.y(), left.width(), bar.height()), left);
    p.drawPixmap(QRect(bar.x() + left.width(), bar.y(), bar.width() - left.width() - right.width(), bar.height()), center);
    // QRect::right() is x + width - 1, so the 1 is added back to end flush with the bar.
    p.drawPixmap(QRect(bar.right() + 1 - right.width(), bar.y(), right.width(), bar.height()), right);
    p.drawPixmap(knobRect(), QVImageLibrary::imageNamed("slider_thumb"));
}
