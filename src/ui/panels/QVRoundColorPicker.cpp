/*
 * Shows a wheel of hues at full brightness and turns a mouse position into a colour, or a given
 * colour into a cursor position. Angle stands for hue and distance from the centre for saturation.
 * Both ways in, the mouse and setSelectedColor(), store the colour, call the callback and move the
 * cursor. The wheel's picture and the mouse share one conversion, so the colour picked is the one
 * drawn there. That conversion takes rows from the top, while cursor positions are counted from
 * the bottom edge.
 */
#include "ui/panels/QVRoundColorPicker.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"
#include "ui/panels/QVPanelsImages.h"

namespace {
constexpr int kCursorSide = 13;
}

QVRoundColorPicker::QVRoundColorPicker(QWidget* parent) : QWidget(parent) {
    // Must come before the cursor's image is looked up by name below.
    QVRegisterPanelsImages();
    resize(140, 140);
    cursor_ = new QLabel(this);
    // The label lies on top of the wheel and would otherwise take the presses that land on the
    // cursor.
    cursor_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cursor_->setPixmap(QVImageLibrary::imageNamed("colorpicker_coursor"));
    cursor_->setGeometry((width() - kCursorSide) / 2, (height() - kCursorSide) / 2, kCursorSide, kCursorSide);
}

// Red is at the top and hue grows anticlockwise: left is 0.25, bottom 0.5, right 0.75. In a 140 by
// 140 widget, x 105 and row 70 give dx 35 and dy 0, so hue 0.75 and saturation 35 / 70 = 0.5.
// Points beyond the circle keep their hue and are held at saturation 1.
void QVRoundColorPicker::hueSaturationAt(double x, double row, double w, double h, double* hue, double* saturation) {
    const double dx = x - w / 2, dy = row - h / 2;
    const double r = std::min(w / 2, h / 2);
    *hue = std::clamp((std::atan2(dx, dy) + M_PI) / (2 * M_PI), 0.0, 1.0);
    *saturation = std::clamp(std::sqrt(dx * dx + dy * dy) / r, 0.0, 1.0);
}

QColor QVRoundColorPicker::colourWithHueSaturation(double hue, double saturation) {
    // A full turn is red again.
    return QColor::fromHsvF(static_cast<float>(hue >= 1.0 ? 0.0 : hue), static_cast<float>(saturation), 1.0f, 1.0f).toRgb();
}

void QVRoundColorPicker::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    // Rebuilt at each paint from the current size, so a resize needs no cache to be cleared.
    QImage bitmap(w, h, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<std::uint8_t*>(bitmap.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double hue, saturation;
            hueSaturationAt(x, y, w, h, &hue, &saturation);
            const QColor c = colourWithHueSaturation(hue, saturation);
            line[4 * x + 0] = static_cast<std::uint8_t>(c.redF() * 255);
            line[4 * x + 1] = static_cast<std::uint8_t>(c.greenF() * 255);
            line[4 * x + 2] = static_cast<std::uint8_t>(c.blueF() * 255);
            line[4 * x + 3] = 255;
        }
    }
    const double r = std::min(w / 2.0, h / 2.0);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    // A corner radius of half the side makes the rounded square a circle; the corners of the
    // picture are clipped away.
    circle.addRoundedRect(QRectF(w / 2.0 - r, h / 2.0 - r, 2 * r, 2 * r), r, r);
    p.setClipPath(circle);
    p.drawImage(rect(), bitmap);
}

// Takes a point counted from the bottom edge. One outside the circle is pulled back along its
// radius: in a 140 by 140 widget, (70, 180) is 110 from the centre and becomes (70, 140).
void QVRoundColorPicker::moveCursorToPoint(QPointF p) {
    const QPointF c(width() / 2.0, height() / 2.0);
    const double r = std::min(width() / 2.0, height() / 2.0);
    const double d = std::hypot(p.x() - c.x(), p.y() - c.y());
    QPointF centre = p;
    if (d > r) centre = c + (p - c) * (r / d);
    // From the bottom edge to the widget's top-down frame.
    const double left = centre.x() - kCursorSide / 2.0, bottom = centre.y() - kCursorSide / 2.0;
    cursor_->setGeometry(static_cast<int>(std::lround(left)),
                         static_cast<int>(std::lround(height() - bottom - kCursorSide)), kCursorSide, kCursorSide);
}

// Read back from whole-pixel geometry, so it can differ by half a point from the centre last asked
// for.
QPointF QVRoundColorPicker::cursorCentre() const {
    const QRect f = cursor_->geometry();
    return QPointF(f.x() + kCursorSide / 2.0, height() - f.y() - kCursorSide / 2.0);
}

void QVRoundColorPicker::setSelectedColor(const QColor& given) {
    const QColor colour = given.toRgb();  // colours compare as RGB values, whatever made them
    // The flag lets the first colour through even if it equals the initial value. Since the colour
    // is stored before the callback runs, a callback that sets the same colour again returns here
    // instead of looping.
    if (hasSelection_ && colour == selectedColor_) return;
    hasSelection_ = true;
    selectedColor_ = colour;
    if (callback_) callback_(colour);
    // Qt reports hue -1 for greys; 0 stands in, and their zero saturation puts the cursor at the
    // centre. Brightness does not affect the position.
    const double hue = std::max(0.0, static_cast<double>(colour.hsvHueF()));
    const double saturation = colour.hsvSaturationF();
    // The inverse of hueSaturationAt(), with y pointing up: hue 0 gives a quarter turn, the top,
    // and hue 0.25 a half turn, the left.
    const double theta = 2 * M_PI * hue + M_PI / 2;
    const double rho = saturation * std::min(width() / 2.0, height() / 2.0);
    moveCursorToPoint(QPointF(width() / 2.0 + rho * std::cos(theta), height() / 2.0 + rho * std::sin(theta)));
}

void QVRoundColorPicker::updateColor(QPointF location) {
    const double w = width(), h = height();
    // The point from the bottom edge, rounded. The mouse reports the top-left corner of the
    // pixel under it, so that pixel's row of the picture (counted from the top) is the row of
    // the position itself.
    const QPointF p(std::round(location.x()), std::round(h - location.y()));
    moveCursorToPoint(p);
    double hue, saturation;
    // The cursor is held to the circle but the colour comes from the unheld point; the clamped
    // saturation gives it the rim's colour.
    hueSaturationAt(p.x(), h - p.y(), w, h, &hue, &saturation);
    selectedColor_ = colourWithHueSaturation(hue, saturation);
    hasSelection_ = true;
    if (callback_) callback_(selectedColor_);
}

void QVRoundColorPicker::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    updateColor(event->position());
}

void QVRoundColorPicker::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    // A move event names no button of its own, so the held buttons are tested. A press picks a
    // colour with any button, a drag only with the left.
    if (event->buttons() & Qt::LeftButton) updateColor(event->position());
}
