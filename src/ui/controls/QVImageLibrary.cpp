/*
 * Supplies the controls' images by name, drawing each in code when it is first asked for and
 * keeping it in a cache. The cache is looked at first, so a registered image takes the place of
 * the drawn one. Names are the only link to the callers, and one that matches nothing gives a null
 * pixmap. The cache has no lock, and pixmaps belong to the GUI thread.
 */
#include "ui/controls/QVImageLibrary.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegularExpression>
#include <cmath>

#include "ui/services/QVSColor.h"

namespace {

// A new pixmap's content is undefined, so it has to be cleared before anything is drawn with soft
// edges.
QPixmap transparent(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// The bar is drawn whole and cut into its three pieces, so the pieces always join.
QPixmap barPiece(int piece, QColor top, QColor bottom, QColor border) {
    // The whole bar is 4 + 1 + 4 = 9 wide. The corner curves end at x = 4 and begin again at x =
    // 5, so the single middle column is straight and can be widened without a seam.
    const int endWidth = 4, height = 10;
    QPixmap whole = transparent(2 * endWidth + 1, height);
    {
        // The inner block ends the painter before pieces are copied out of the pixmap.
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, height);
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setPen(QPen(border, 1));
        p.setBrush(g);
        // The half-point inset puts the 1-point outline on whole pixels, which keeps it sharp
        // under antialiasing. The other outlined shapes here use the same offset.
        p.drawRoundedRect(QRectF(0.5, 0.5, whole.width() - 1, height - 1), 3.5, 3.5);
    }
    if (piece == 0) return whole.copy(0, 0, endWidth, height);
    if (piece == 1) return whole.copy(endWidth, 0, 1, height);
    return whole.copy(endWidth + 1, 0, endWidth, height);
}

QPixmap thumb() {
    QPixmap p = transparent(11, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 14);
    g.setColorAt(0, QColor(236, 236, 236));
    g.setColorAt(1, QColor(170, 170, 170));
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    painter.setBrush(g);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 10, 13), 3, 3);
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    // The width is odd, so x = 5.5 is the centre of the middle pixel column and the grip line
    // fills just that column.
    painter.drawLine(QPointF(5.5, 4), QPointF(5.5, 10));
    return p;
}

// A small triangle pointing down (the notch, the drop-down arrow).
QPixmap downTriangle(int w, int h, QColor colour) {
    QPixmap p = transparent(w, h);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // With no pen there is no outline to make room for, so the shape can touch the pixmap's edges.
    // For 7 by 4 the tip lies at (3.5, 4).
    painter.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w / 2.0, h)}));
    return p;
}

// Preview-mode icons: a curtain split (vertical) or a side-by-side split (horizontal).
QPixmap viewIcon(bool horizontal, bool on) {
    QPixmap p = transparent(30, 22);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor back = on ? QColor(70, 70, 70) : QColor(45, 45, 45);
    const QColor fore = on ? QVSColor::qvColorWithRed(252, 114, 3, 1) : QColor(160, 160, 160);
    painter.setPen(QPen(QColor(20, 20, 20), 1));
    painter.setBrush(back);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 29, 21), 3, 3);
    painter.setPen(QPen(fore, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(7.5, 5.5, 15, 11));
    // The flag gives the direction of the dividing line: across at y = 11 when true, upright at x
    // = 15 when false. Both pass through the centre of the inner frame.
    if (horizontal)
        painter.drawLine(QPointF(7.5, 11), QPointF(22.5, 11));
    else
        painter.drawLine(QPointF(15, 5.5), QPointF(15, 16.5));
    return p;
}

QPixmap flare() {
    QPixmap p = transparent(40, 4);
    QPainter painter(&p);
    QRadialGradient g(QPointF(20, 2), 20);
    g.setColorAt(0, QColor(255, 255, 255, 230));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    // The scale squeezes heights to a fifth, so the 20-high rectangle covers exactly the 4-high
    // pixmap and the round gradient becomes a flat glow.
    painter.scale(1, 0.2);
    painter.fillRect(QRectF(0, 0, 40, 20), g);
    return p;
}

QPixmap spinnerFrame(int bright) {
    QPixmap p = transparent(16, 16);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the centre so that the strokes can be placed by rotation alone.
    painter.translate(8, 8);
    for (int i = 0; i < 12; ++i) {
        // Counts steps clockwise from the bright stroke; adding 12 keeps the remainder from going
        // negative. With bright = 3, stroke 3 has age 0 and alpha 255, stroke 4 has alpha 235, and
        // stroke 2 has age 11, whose 35 is raised to the floor of 40.
        const int age = (i - bright + 12) % 12;
        painter.setPen(QPen(QColor(220, 220, 220, std::max(40, 255 - age * 20)), 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        // Turning after the drawing leaves stroke 0 pointing straight up; twelve turns of 30
        // degrees complete the circle.
        painter.rotate(30);
    }
    return p;
}

QPixmap horizontalFrame(int index) {
    QPixmap p = transparent(40, 6);
    QPainter painter(&p);
    painter.fillRect(p.rect(), QColor(40, 40, 40));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QVSColor::qvColorWithRed(252, 114, 3, 1));
    // Stripes repeat every 8 points and move 2 to the right with each index. Index 1 starts at -6,
    // outside the pixmap, because that stripe still reaches x = 1 at the top and would otherwise
    // be missing at the left edge.
    for (int x = -8 + 2 * index; x < 40; x += 8)
        painter.drawPolygon(QPolygonF({QPointF(x, 6), QPointF(x + 4, 0), QPointF(x + 7, 0), QPointF(x + 3, 6)}));
    return p;
}

// Pieces of the drop panel: a dark rounded panel with 4 points of clear margin above and below
// its edges, where tongues (arrows) reach out of it.
const QColor kPanelFill(58, 58, 58), kPanelBorder(18, 18, 18);

// Sizes must fit together: corners are 8 by 8, side edges 8 by 1, top and bottom edges 1 by 8,
// tongues 16 by 8 and the centre 1 by 1. QVDropView reads its column widths from the top left
// corner and the top tongue, and the cap heights from the pieces themselves.
QPixmap dropPiece(const QString& part) {
    const int cap = 8, margin = 4;
    // Fills rows from `from` up to but not including `to`.
    auto fillRows = [&](QPainter& p, int w, int from, int to) {
        p.fillRect(QRect(0, from, w, to - from), kPanelFill);
    };
    if (part == "center") {
        QPixmap p(1, 1);
        p.fill(kPanelFill);
        return p;
    }
    if (part == "left" || part == "right") {
        QPixmap img = transparent(cap, 1);
        QPainter p(&img);
        p.fillRect(QRect(0, 0, cap, 1), kPanelFill);
        // The border takes the outermost column: x = 0 on the left, x = 7 on the right.
        p.fillRect(QRect(part == "left" ? 0 : cap - 1, 0, 1, 1), kPanelBorder);
        return img;
    }
    // Bottom pieces reuse the top drawing with y mapped to 8 - y. The border in row 4 of a top
    // piece thus lands in row 3, and the clear margin moves to rows 4 to 7. "tongue_top" is tested
    // by itself because it does not start with "top".
    const bool top = part.startsWith("top") || part == "tongue_top";
    const bool tongue = part.startsWith("tongue");
    const int w = tongue ? 16 : (part == "top" || part == "bottom") ? 1 : cap;
    QPixmap img = transparent(w, cap);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn as a top piece, flipped for the bottom.
    if (!top) p.setTransform(QTransform(1, 0, 0, -1, 0, cap));
    if (tongue) {
        fillRows(p, w, margin, cap);
        p.fillRect(QRect(0, margin, w, 1), kPanelBorder);
        p.setPen(QPen(kPanelBorder, 1));
        p.setBrush(kPanelFill);
        // The tip at y = 0.5 uses the clear margin above the edge. This comes after the border row
        // so that the tongue covers it.
        p.drawPolygon(QPolygonF({QPointF(2, margin + 0.5), QPointF(8, 0.5), QPointF(14, margin + 0.5)}));
    } else if (part.endsWith("left") || part.endsWith("right")) {
        const bool left = part.endsWith("left");
        QPainterPath path;
        // The rectangle is twice the cap size, so only the wanted corner falls inside the pixmap
        // and the other three are clipped. It spans x = 0.5 to 16.5 for a left piece and -8 to 8
        // for a right one.
        path.addRoundedRect(QRectF(left ? 0.5 : -cap, margin + 0.5, 2 * cap, 2 * cap), 4, 4);
        p.setPen(QPen(kPanelBorder, 1));
        p.setBrush(kPanelFill);
        p.drawPath(path);
    } else {
        fillRows(p, w, margin, cap);
        p.fillRect(QRect(0, margin, w, 1), kPanelBorder);
    }
    return img;
}

// The popover balloon: a rounded panel to be drawn in nine parts, and its arrow pointing up.
QPixmap balloon() {
    QPixmap p = transparent(15, 15);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kPanelBorder, 1));
    painter.setBrush(kPanelFill);
    // The corner curves end 4.5 points in from each side, so a cut into three strips of 5 keeps
    // every corner whole and leaves a plain middle to stretch.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 14, 14), 4, 4);
    return p;
}

QPixmap pageDot(bool active) {
    QPixmap p = transparent(11, 11);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? QColor(235, 235, 235) : QColor(110, 110, 110));
    // The 7-point dot has 2 points clear on each side, so a row of these images is spaced without
    // further gaps.
    painter.drawEllipse(QRectF(2, 2, 7, 7));
    return p;
}

// Scroller pieces, drawn for a vertical scroller: a 12-point slot and an 8-point knob.
QPixmap scrollerPiece(const QString& part) {
    if (part == "back") {
        QPixmap p = transparent(12, 12);
        QPainter(&p).fillRect(QRect(0, 0, 12, 12), QColor(30, 30, 30));
        return p;
    }
    // The end pieces are half as high as the 8-point rounded rectangle drawn into them. The top
    // shows its upper half; the bottom, shifted up by 4, shows its lower half. The centre is one
    // row, to be stretched between them.
    const int w = 8, h = part == "center" ? 1 : 4;
    QPixmap p = transparent(w, h);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 120, 120));
    if (part == "center") painter.drawRect(QRect(0, 0, w, h));
    else if (part == "top") painter.drawRoundedRect(QRectF(0, 0, w, 8), 4, 4);
    else painter.drawRoundedRect(QRectF(0, -4, w, 8), 4, 4);
    return p;
}

// Exact names are tried first, then the numbered and composed families by pattern. An image added
// here must use the very name its callers ask for.
QPixmap draw(const QString& name) {
    if (name == "slider_left") return barPiece(0, QColor(22, 22, 22), QColor(38, 38, 38), QColor(8, 8, 8));
    if (name == "slider_center") return barPiece(1, QColor(22, 22, 22), QColor(38, 38, 38), QColor(8, 8, 8));
    if (name == "slider_right") return barPiece(2, QColor(22, 22, 22), QColor(38, 38, 38), QColor(8, 8, 8));
    if (name == "presets_slider_left") return barPiece(0, QColor(60, 60, 60), QColor(30, 30, 30), QColor(15, 15, 15));
    if (name == "presets_slider_center") return barPiece(1, QColor(60, 60, 60), QColor(30, 30, 30), QColor(15, 15, 15));
    if (name == "presets_slider_right") return barPiece(2, QColor(60, 60, 60), QColor(30, 30, 30), QColor(15, 15, 15));
    if (name == "slider_thumb") return thumb();
    if (name == "button_left") return barPiece(0, QColor(78, 78, 78), QColor(52, 52, 52), QColor(20, 20, 20));
    if (name == "button_center") return barPiece(1, QColor(78, 78, 78), QColor(52, 52, 52), QColor(20, 20, 20));
    if (name == "button_right") return barPiece(2, QColor(78, 78, 78), QColor(52, 52, 52), QColor(20, 20, 20));
    if (name == "dropdown_arrow") return downTriangle(7, 4, QColor(220, 220, 220));
    if (name == "drop_back") return balloon();
    // mirrored(false, true) flips the triangle top to bottom, so it points up.
    if (name == "drop_back_tongue_top")
        return QPixmap::fromImage(downTriangle(16, 8, kPanelFill).toImage().mirrored(false, true));
    // mid(9) drops "scroller_", leaving "back", "center", "top" or "bottom".
    if (name == "scroller_back" || name == "scroller_center" || name == "scroller_top" || name == "scroller_bottom")
        return scrollerPiece(name.mid(9));
    if (name == "slider_notch") return downTriangle(5, 3, QColor(200, 200, 200));
    if (name == "view_curtain") return viewIcon(false, false);
    if (name == "view_curtain_on") return viewIcon(false, true);
    if (name == "view_hor") return viewIcon(true, false);
    if (name == "view_hor_on") return viewIcon(true, true);
    // The spelling is part of the key and has to match the caller's letter for letter.
    if (name == "pregress_flare") return flare();
    if (name == "Paging") return pageDot(false);
    if (name == "Paging_Active") return pageDot(true);
    // The anchors force a match of the whole name, so "top" cannot be taken from "top_left". Being
    // static, the patterns are built once.
    static const QRegularExpression drop(
        "^drop_1_back_(top_left|top_right|tongue_top|top|left|center|right|bottom_left|bottom_right|tongue_bottom|bottom)$");
    if (auto m = drop.match(name); m.hasMatch()) return dropPiece(m.captured(1));
    static const QRegularExpression spinner("^spinner(\\d\\d)$");
    // Two digits are required and only 00 to 11 are drawn; "spinner12" falls through to the null
    // pixmap.
    if (auto m = spinner.match(name); m.hasMatch() && m.captured(1).toInt() < 12) return spinnerFrame(m.captured(1).toInt());
    static const QRegularExpression horizontal("^horizontal_progress_view_0([1-5])$");
    if (auto m = horizontal.match(name); m.hasMatch()) return horizontalFrame(m.captured(1).toInt());
    return QPixmap();
}

// A static inside a function is created on first use, so it does not depend on the order in which
// other files' globals are built.
QHash<QString, QPixmap>& cache() {
    static QHash<QString, QPixmap> images;
    return images;
}

}  // namespace

QPixmap QVImageLibrary::imageNamed(const QString& name) {
    auto& images = cache();
    auto it = images.find(name);
    if (it != images.end()) return *it;
    QPixmap image = draw(name);
    // Null results are not kept, so an unknown name is looked up afresh on every call.
    if (!image.isNull()) images.insert(name, image);
    return image;
}

// Replaces an image already stored under the name. Pixmaps handed out earlier do not change: an
// animated view shows the new image only after its next set-up.
void QVImageLibrary::registerImage(const QString& name, const QPixmap& image) { cache().insert(name, image); }
