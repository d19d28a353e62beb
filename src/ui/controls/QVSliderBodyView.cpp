/*
 * Paints the track in layers: the composed bar, the gradient of a colour track, the part between
 * default and value, then the notch. Positions arrive as fractions from 0 to 1 and become points
 * against the current width. Whether this is a colour track depends on both colours and title, so
 * their setters settle it and painting only reads it. Apart from the value's setter, the setters
 * request no repaint; the caller does.
 */
#include "ui/controls/QVSliderBodyView.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"

QVSliderBodyView::QVSliderBodyView(QWidget* parent) : QWidget(parent) {
    // Presses fall through to the parent, which does the hit testing for the track itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVSliderBodyView::setSliderValue(double value) {
    if (value == sliderValue_) return;
    sliderValue_ = value;
    update();
}

QStringList QVSliderBodyView::colorGradientSlidersNames() {
    QStringList names;
    for (const char* key : {"Temperature", "Tint", "Vibrance", "Saturation", "Red", "Yellow", "Green", "Cyan", "Blue",
                            "Violet", "Warmth", "Smart Colorize"})
        names << QString::fromStdString(QVLocalizedString(key));
    return names;
}

void QVSliderBodyView::setColors(const QVector<QColor>& colors) {
    colors_ = colors;
    // The default grey pair has two colours and so does not count; a listed title makes a colour
    // track whatever the number of colours. The names are localized, so the label must be the
    // localized title too.
    colorTrack_ = colors_.size() > 2 || colorGradientSlidersNames().contains(label_);
}

void QVSliderBodyView::setLabel(const QString& label) {
    label_ = label;
    colorTrack_ = colors_.size() > 2 || colorGradientSlidersNames().contains(label_);
}

QRectF QVSliderBodyView::workFrame() const {
    const QRectF f = geometry();
    return QRectF(f.x() + 1, f.y(), f.width() - 2, f.height());
}

QRectF QVSliderBodyView::valuePartRect() const {
    if (sliderValue_ == defaultNormalized_ || !showsValueWithColor_) return QRectF();
    const double w = width(), v = sliderValue_, d = defaultNormalized_;
    // At width 120 with the default at 0.5, a value of 0.75 gives x 62 and span 30, and a value of
    // 0.25 gives x 29 and span 30. The part stays 1 or 2 points clear of the default position.
    const double span = std::abs(v - d) * w;
    const double x = v > d ? w * d + 2 : w * d - span - 1;
    return QRectF(x, 2, span, height() - 4);
}

QPixmap QVSliderBodyView::composeBar(int width) {
    const QPixmap left = QVImageLibrary::imageNamed("slider_left");
    const QPixmap center = QVImageLibrary::imageNamed("slider_center");
    const QPixmap right = QVImageLibrary::imageNamed("slider_right");
    // A pixmap of width 0 is null and cannot be painted on, hence at least 1 in each direction.
    QPixmap bar(std::max(1, width), std::max({1, left.height(), center.height(), right.height()}));
    bar.fill(Qt::transparent);
    QPainter p(&bar);
    p.drawPixmap(QPointF(0, 0), left);
    p.drawPixmap(QPointF(width - right.width(), 0), right);
    // The centre piece reaches 2 points under the right end, as the three-part bar is drawn.
    p.drawPixmap(QRectF(left.width(), 0, width - left.width() - right.width() + 2, center.height()), center,
                 center.rect());
    return bar;
}

void QVSliderBodyView::paintEvent(QPaintEvent*) {
    if (colors_.isEmpty()) setColors({QVSColor::calibratedWhite(27 / 255.0), QVSColor::calibratedWhite(75 / 255.0)});
    QPainter p(this);
    const QRectF bounds = rect();
    // A widget's painter is already clipped to its bounds, which is all the drawing needs.

    if (barCache_.isNull() || barCache_.width() != width()) barCache_ = composeBar(width());
    p.drawPixmap(QPointF(0, 0), barCache_);

    const bool colorTrack = isColorTrack();
    if (colorTrack) {
        // A single colour has no second stop to spread over; it fills the line evenly.
        QRectF line = bounds.adjusted(2, 2, -2, -2);
        double radius = 1.5;
        const QScreen* screen = QGuiApplication::primaryScreen();
        // At a device pixel ratio of 1 the line is drawn one point wider and with rounder ends.
        if (!screen || screen->devicePixelRatio() == 1.0) {
            line.setWidth(line.width() + 1);
            radius = 3;
        }
        QLinearGradient gradient(line.left(), line.center().y(), line.right(), line.center().y());
        const int n = colors_.size();
        // Three colours stand at 0, 0.5 and 1; the test of n avoids dividing by zero for one
        // colour.
        for (int i = 0; i < n; ++i) gradient.setColorAt(n > 1 ? double(i) / (n - 1) : 0.0, colors_[i]);
        if (n == 1) gradient.setColorAt(1, colors_[0]);
        QPainterPath clip;
        clip.addRoundedRect(line, radius, radius);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(clip, gradient);
        p.setRenderHint(QPainter::Antialiasing, false);
    }

    const QRectF part = valuePartRect();
    if (!part.isEmpty()) {
        const QColor fill = colorTrack ? QColor(Qt::transparent) : QVSColor::qvColorWithRed(0, 169, 169, 1);
        // With the default at an end the part touches the bar's rounded end, so its corners are
        // rounded too; a part starting inside the track is a plain rectangle.
        if (defaultNormalized_ == 0 || defaultNormalized_ == 1) {
            QPainterPath path;
            path.addRoundedRect(part, 2.5, 2.5);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(path, fill);
            p.setRenderHint(QPainter::Antialiasing, false);
        } else {
            p.fillRect(part, fill);
        }
    }
    if (!colorTrack && showsNotch_) {
        const QPixmap notch = QVImageLibrary::imageNamed("slider_notch");
        p.drawPixmap(QPointF(std::floor(bounds.center().x() - notch.width() * 0.5), 1), notch);
    }
}
