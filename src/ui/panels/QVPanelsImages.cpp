/*
 * Draws the panels' small pictures in code and registers them by name in QVImageLibrary. Each
 * helper returns one finished pixmap of fixed size, with colour or state as parameters, so the
 * variants of a picture share their shape. QVRegisterPanelsImages calls the helpers and fills the
 * library once per process.
 */
#include "ui/panels/QVPanelsImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "ui/controls/QVImageLibrary.h"

namespace {

QPixmap transparent(int w, int h) {
    QPixmap p(w, h);
    // A new pixmap's content is undefined, so it has to be cleared before shapes are drawn that
    // leave parts uncovered.
    p.fill(Qt::transparent);
    return p;
}

QPixmap arrow(QColor colour) {
    QPixmap p = transparent(12, 12);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // A triangle pointing right, its tip at half the picture's height.
    painter.drawPolygon(QPolygonF({QPointF(3.5, 2), QPointF(9.5, 6), QPointF(3.5, 10)}));
    return p;
}

QPixmap headerBackground() {
    // The 30 rows match QVOutlineHeaderView::kHeight. Every column is the same, so stretching it
    // sideways leaves no visible seams, and the gradient covers each pixel, so no clearing is
    // needed.
    QPixmap p(8, 30);
    QPainter painter(&p);
    QLinearGradient g(0, 0, 0, 30);
    g.setColorAt(0, QColor(52, 52, 52));
    g.setColorAt(1, QColor(40, 40, 40));
    painter.fillRect(p.rect(), g);
    painter.fillRect(QRect(0, 0, 8, 1), QColor(64, 64, 64));
    painter.fillRect(QRect(0, 29, 8, 1), QColor(18, 18, 18));
    return p;
}

QPixmap checkBox(bool on) {
    QPixmap p = transparent(14, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 20, 20), 1));
    painter.setBrush(QColor(70, 70, 70));
    // A pen one pixel wide reaches half a pixel to each side of its path. From 0.5 to 13.5 the
    // outline therefore fills the first and last pixel columns of the 14 exactly and stays sharp;
    // the other boxes here are placed the same way.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
    // Both states share the box, so switching adds or removes just the tick.
    if (on) {
        painter.setPen(QPen(QColor(252, 114, 3), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(6, 10), QPointF(10.5, 3.5)}));
    }
    return p;
}

QPixmap resetIcon(QColor colour) {
    QPixmap p = transparent(14, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. Starting at
    // 100 and running 290 degrees, the arc ends at 390, that is 30, which leaves a gap of 70
    // degrees at the upper right.
    painter.drawArc(QRectF(2.5, 2.5, 9, 9), 100 * 16, 290 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The arrow head sits over the arc's start, near (6.2, 2.6), and points into the gap.
    painter.drawPolygon(QPolygonF({QPointF(4.5, 0.5), QPointF(8.5, 2.8), QPointF(4.8, 5.5)}));
    return p;
}

QPixmap ring(int side, QColor colour) {
    QPixmap p = transparent(side, side);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    // The wide dark stroke goes first and the narrow light one over it, leaving 0.75 pixels of
    // dark on either side, so the ring shows on light and dark backgrounds alike. With a side of
    // 13 the dark stroke spans 0.5 to 12.5 and is not clipped. No brush is set, so the middle
    // stays transparent.
    painter.setPen(QPen(QColor(0, 0, 0, 200), 3));
    painter.drawEllipse(QRectF(2, 2, side - 4, side - 4));
    painter.setPen(QPen(colour, 1.5));
    painter.drawEllipse(QRectF(2, 2, side - 4, side - 4));
    return p;
}

// The curve editor's back: the curve area (9, 22, 161 x 159 from the bottom left) with a grid of
// quarters, and the adjuster strip below it.
QPixmap histogramBack() {
    const int w = 179, h = 184;
    QPixmap p(w, h);
    p.fill(QColor(30, 30, 30));
    QPainter painter(&p);
    // The top comes to 184 - 22 - 159 = 3, so the area covers x 9 to 169 and y 3 to 161, both ends
    // included.
    const QRect area(9, h - 22 - 159, 161, 159);  // turned over: y grows down here
    painter.fillRect(area, QColor(22, 22, 22));
    painter.setPen(QPen(QColor(52, 52, 52), 1));
    for (int i = 1; i < 4; ++i) {
        const int x = area.left() + i * 40;
        // The steps are quarters of 160 and 158: vertical lines at 49, 89 and 129, horizontal ones
        // at 42, 82 and 121 after the fractions are cut off.
        const int y = area.top() + static_cast<int>(i * 39.5);
        painter.drawLine(x, area.top(), x, area.bottom());
        painter.drawLine(area.left(), y, area.right(), y);
    }
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    // An outline drawn with a one-pixel pen ends one pixel beyond the rectangle's width and
    // height; taking one off keeps it inside the area.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    return p;
}

QPixmap handle(QColor inside) {
    QPixmap p = transparent(7, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The outline starts at the tip, at the top centre, and widens to a straight body below y = 5.
    path.moveTo(3.5, 0.5);
    path.lineTo(6.5, 5);
    path.lineTo(6.5, 13.5);
    path.lineTo(0.5, 13.5);
    path.lineTo(0.5, 5);
    path.closeSubpath();
    painter.setPen(QPen(QColor(150, 150, 150), 1));
    painter.setBrush(inside);
    painter.drawPath(path);
    return p;
}

QPixmap knot() {
    // The odd side gives the circle a middle pixel, at (4, 4).
    QPixmap p = transparent(9, 9);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 20, 20), 1));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawEllipse(QRectF(0.5, 0.5, 8, 8));
    return p;
}

QPixmap separator() {
    QPixmap p(8, 2);
    QPainter painter(&p);
    // A dark row over a lighter one; together they cover the whole pixmap, so it needs no
    // clearing.
    painter.fillRect(QRect(0, 0, 8, 1), QColor(16, 16, 16));
    painter.fillRect(QRect(0, 1, 8, 1), QColor(44, 44, 44));
    return p;
}

QPixmap glyphButton(const QString& glyph, bool pushed) {
    QPixmap p = transparent(22, 18);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(18, 18, 18), 1));
    painter.setBrush(pushed ? QColor(30, 30, 30) : QColor(58, 58, 58));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 21, 17), 3, 3);
    // Text is drawn with the pen, which still holds the outline's dark colour here.
    painter.setPen(QColor(220, 220, 220));
    QFont f = painter.font();
    // A size in pixels keeps the glyph in proportion to the fixed 22 x 18 button whatever the
    // screen's resolution.
    f.setPixelSize(13);
    f.setBold(true);
    // painter.font() was read into a copy, so the changes count only once it is set back.
    painter.setFont(f);
    // The text's box is one pixel shorter than the button, which lifts the glyph by half a pixel.
    painter.drawText(QRectF(0, 0, 22, 17), Qt::AlignCenter, glyph);
    return p;
}

QPixmap eye(bool on) {
    QPixmap p = transparent(14, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 20, 20), 1));
    painter.setBrush(QColor(64, 64, 64));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
    // The disc marks the on state; off leaves the bare box.
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 220, 220));
        painter.drawEllipse(QRectF(3.5, 3.5, 7, 7));
    }
    return p;
}

// The section pictograms the effects name: small light line drawings.
QPixmap pictogram(const QString& name) {
    // A name that matches no branch below gets this empty picture, without an error.
    QPixmap p = transparent(14, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(194, 194, 194);
    painter.setPen(QPen(ink, 1.2));
    if (name == "highlights_icon") {
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(4.5, 4.5, 5, 5));
        for (int i = 0; i < 8; ++i) {
            // Each ray is turned from the unrotated state. Without save and restore the angles
            // would add up, 0, 45, 135 and so on, and the shifts of the origin too.
            painter.save();
            painter.translate(7, 7);
            painter.rotate(45 * i);
            painter.drawLine(QPointF(0, -4.5), QPointF(0, -6.5));
            painter.restore();
        }
    } else if (name == "shadows_icon") {
        QPainterPath moon;
        moon.addEllipse(QRectF(2, 2, 10, 10));
        QPainterPath bite;
        bite.addEllipse(QRectF(5, 0.5, 9, 9));
        // The second circle, up and to the right, is cut out of the first and leaves a crescent.
        // fillPath ignores the pen, so the shape gets no outline.
        painter.fillPath(moon.subtracted(bite), ink);
    } else if (name == "hdr_look_icon") {
        painter.drawRect(QRectF(1.5, 3.5, 11, 8));
        painter.drawPolyline(QPolygonF({QPointF(2, 11), QPointF(6, 6), QPointF(8.5, 8.5), QPointF(12, 5)}));
    } else if (name == "hdr_details_icon") {
        painter.drawEllipse(QRectF(1.5, 1.5, 8, 8));
        painter.drawLine(QPointF(8.5, 8.5), QPointF(12.5, 12.5));
    } else if (name == "quandrel_icon") {
        painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        painter.drawLine(QPointF(7, 4), QPointF(7, 10));
        painter.drawLine(QPointF(4, 7), QPointF(10, 7));
    } else if (name == "orientation_icon") {
        painter.drawLine(QPointF(7, 1.5), QPointF(7, 12.5));
        painter.drawPolyline(QPolygonF({QPointF(4, 4.5), QPointF(7, 1.5), QPointF(10, 4.5)}));
        painter.drawPolyline(QPolygonF({QPointF(4, 9.5), QPointF(7, 12.5), QPointF(10, 9.5)}));
    }
    return p;
}

}  // namespace

// Pixmaps need a running GUI application, so this must be called after the application object is
// created.
void QVRegisterPanelsImages() {
    static std::once_flag once;
    std::call_once(once, [] {
        QVImageLibrary::registerImage("arrow_group", arrow(QColor(194, 194, 194)));
        QVImageLibrary::registerImage("arrow_group_over", arrow(QColor(255, 255, 255)));
        QVImageLibrary::registerImage("header", headerBackground());
        QVImageLibrary::registerImage("group_check_off", checkBox(false));
        QVImageLibrary::registerImage("group_check_on", checkBox(true));
        QVImageLibrary::registerImage("group_reset", resetIcon(QColor(190, 190, 190)));
        QVImageLibrary::registerImage("group_reset_pushed", resetIcon(QColor(252, 114, 3)));
        QVImageLibrary::registerImage("colorpicker_coursor", ring(13, QColor(255, 255, 255)));
        QVImageLibrary::registerImage("histogram_back", histogramBack());
        QVImageLibrary::registerImage("curve_circle", knot());
        QVImageLibrary::registerImage("histogram_slider_thumb_black", handle(QColor(0, 0, 0)));
        QVImageLibrary::registerImage("histogram_slider_thumb_grey", handle(QColor(128, 128, 128)));
        QVImageLibrary::registerImage("histogram_slider_thumb_white", handle(QColor(255, 255, 255)));
        QVImageLibrary::registerImage("outline_header_separator", separator());
        QVImageLibrary::registerImage("layer_add", glyphButton("+", false));
        QVImageLibrary::registerImage("layer_add_pushed", glyphButton("+", true));
        QVImageLibrary::registerImage("layer_remove", glyphButton(QString::fromUtf8("\u2212"), false));
        QVImageLibrary::registerImage("layer_remove_pushed", glyphButton(QString::fromUtf8("\u2212"), true));
        QVImageLibrary::registerImage("layer_menu", glyphButton(QString::fromUtf8("\u2261"), false));
        QVImageLibrary::registerImage("layer_menu_pushed", glyphButton(QString::fromUtf8("\u2261"), true));
        QVImageLibrary::registerImage("layer_visible_on", eye(true));
        QVImageLibrary::registerImage("layer_visible_off", eye(false));
        // The names here must match the branches in pictogram; one without a branch would be
        // registered as an empty picture.
        for (const char* name : {"highlights_icon", "shadows_icon", "hdr_look_icon", "hdr_details_icon", "quandrel_icon",
                                 "orientation_icon"})
            QVImageLibrary::registerImage(name, pictogram(name));
    });
}
