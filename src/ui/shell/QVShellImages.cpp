/*
 * Paints interface images with QPainter and hands them to QVImageLibrary under fixed names. Each
 * helper fills a new pixmap and returns it; `icon` and `warning` scale their shapes with the side
 * they are given, while the others have fixed sizes. `registerImages` does its work once per
 * process, and `applicationIcon` draws anew at each call. Pixmaps need the Qt GUI application
 * object, so it has to exist before either is called.
 */
#include "ui/shell/QVShellImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSFont.h"

namespace {

// All measures are fractions of `side`: at 256 the body is inset by 15.36 and the outline is 4
// wide, at 16 they are 0.96 and 0.25.
QPixmap icon(int side) {
    QPixmap p(side, side);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF r(side * 0.06, side * 0.06, side * 0.88, side * 0.88);
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(28, 40, 78));
    sky.setColorAt(0.55, QColor(226, 120, 56));
    sky.setColorAt(1, QColor(40, 26, 22));
    QPainterPath body;
    body.addRoundedRect(r, side * 0.2, side * 0.2);
    g.fillPath(body, sky);
    QRadialGradient sun(QPointF(side * 0.5, side * 0.56), side * 0.28);
    sun.setColorAt(0, QColor(255, 246, 214));
    sun.setColorAt(0.35, QColor(255, 206, 120));
    // The last stop has alpha 0, so the glow fades into the sky without a visible rim.
    sun.setColorAt(1, QColor(255, 150, 60, 0));
    // Keeps the sun and the ground, both filled as plain rectangles, inside the rounded corners.
    g.setClipPath(body);
    g.fillRect(r, sun);
    // Drawn after the sun to cover its lower part; alpha 220 lets a little of the glow through.
    g.fillRect(QRectF(r.left(), side * 0.66, r.width(), r.bottom() - side * 0.66), QColor(20, 16, 18, 220));
    // Without this the clip would cut off the outer half of the outline, which is centred on the
    // body's edge.
    g.setClipping(false);
    g.setPen(QPen(QColor(255, 255, 255, 70), side / 64.0));
    g.drawPath(body);
    return p;
}

QPixmap logoText() {
    const QFont font = QVSFont::robotoRegular(15);
    const QString text = "ORVANE HDR PRO";
    // The size is fixed and not measured from the text, so a longer text or a larger font needs a
    // wider pixmap to avoid being cut.
    QPixmap p(150, 22);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::TextAntialiasing);
    g.setFont(font);
    g.setPen(QColor(210, 210, 210));
    g.drawText(p.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return p;
}

QPixmap warning(int side) {
    QPixmap p(side, side);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(side * 0.5, side * 0.08);
    triangle.lineTo(side * 0.95, side * 0.9);
    triangle.lineTo(side * 0.05, side * 0.9);
    triangle.closeSubpath();
    g.fillPath(triangle, QColor(236, 176, 52));
    // The round cap turns the single point below into a dot as wide as the stroke: 4 pixels at
    // side 40.
    g.setPen(QPen(QColor(40, 30, 10), side * 0.1, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(side * 0.5, side * 0.35), QPointF(side * 0.5, side * 0.62));
    g.drawPoint(QPointF(side * 0.5, side * 0.76));
    return p;
}

QPixmap button(bool pushed) {
    QPixmap p(200, 36);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 36);
    fill.setColorAt(0, pushed ? QColor(52, 112, 176) : QColor(72, 142, 214));
    fill.setColorAt(1, pushed ? QColor(40, 92, 150) : QColor(52, 118, 186));
    g.setBrush(fill);
    g.setPen(QColor(255, 255, 255, 40));
    // The half-pixel inset centres the 1-pixel outline on pixel centres, so it covers whole pixels
    // from 0 to 200 and stays sharp.
    g.drawRoundedRect(QRectF(0.5, 0.5, 199, 35), 6, 6);
    return p;
}

QPixmap plainButton(bool pushed) {
    // Same size, inset and corner radius as `button`, so a change to one shape needs the same
    // change in the other to keep them matching.
    QPixmap p(200, 36);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(pushed ? QColor(70, 70, 74) : QColor(58, 58, 62));
    g.setPen(QColor(255, 255, 255, 36));
    g.drawRoundedRect(QRectF(0.5, 0.5, 199, 35), 6, 6);
    return p;
}

// Repeated side by side, the two points form staggered dots: row 0 has them at x = 0, 4, 8 and row
// 2 at x = 2, 6, 10.
QPixmap topBarPattern() {
    QPixmap p(4, 4);
    p.fill(QColor(40, 40, 42));
    QPainter g(&p);
    g.setPen(QColor(46, 46, 48));
    g.drawPoint(0, 0);
    g.drawPoint(2, 2);
    return p;
}

// The side panel's toggle: a window outline whose right column is filled while the panel shows.
QPixmap panelToggle(bool shown) {
    QPixmap p(28, 24);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor ink(205, 205, 205);
    const QRectF frame(4.5, 5.5, 19, 13);
    g.setPen(QPen(ink, 1.5));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(frame, 2, 2);
    g.drawLine(QPointF(16.5, 5.5), QPointF(16.5, 18.5));
    // Starts at the dividing line and is 7 wide, which ends exactly at the frame's right edge:
    // 16.5 + 7 = 4.5 + 19.
    if (shown) g.fillRect(QRectF(16.5, 5.5, 7, 13), ink);
    return p;
}

}  // namespace

void QVShellImages::registerImages() {
    // The initialiser of a local static runs once, on the first call, so later calls register
    // nothing and cost almost nothing.
    static const bool done = [] {
        QVImageLibrary::registerImage("orvane_icon", icon(256));
        QVImageLibrary::registerImage("orvane_logo_text", logoText());
        QVImageLibrary::registerImage("warn_icon", warning(40));
        QVImageLibrary::registerImage("start_button", button(false));
        QVImageLibrary::registerImage("start_button_pushed", button(true));
        QVImageLibrary::registerImage("plain_button", plainButton(false));
        QVImageLibrary::registerImage("plain_button_pushed", plainButton(true));
        QVImageLibrary::registerImage("top_bar_bottom", topBarPattern());
        QVImageLibrary::registerImage("panel_filters", panelToggle(true));
        QVImageLibrary::registerImage("panel_filters_off", panelToggle(false));
        return true;
    }();
    (void)done;
}

QIcon QVShellImages::applicationIcon() {
    QIcon result;
    // Each size is drawn on its own, not scaled from one picture, so the shapes are smoothed for
    // the pixels they really get.
    for (int side : {16, 32, 48, 64, 128, 256}) result.addPixmap(icon(side));
    return result;
}
