/*
 * Paints the preset group pictures with QPainter and finds the right one for a group index. The
 * first look-up draws the known groups in both sizes and registers them in the image library;
 * look-ups then go from index to group name, to the library's image name, to the registered
 * pixmap. Scenes are laid out mostly in fractions of the rectangle they are given, so the same
 * code serves the large picture, the small square and the tiles of the contact sheet. Where the
 * large look-up finds nothing it falls back to a grey placeholder, while the small one returns a
 * null pixmap.
 */
#include "ui/browser/QVPresetGroupImages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "presets/QVPresetManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/controls/QVImageLibrary.h"

namespace {

QString imageNameOf(QVPresetManager& library, std::size_t index) {
    // An empty result means that the group has no image name; both look-ups test for it before
    // they ask the image library.
    const auto& names = library.imageNamesForPresets();
    auto it = names.find(library.nameForPresetGroupIndex(index));
    return it == names.end() ? QString() : QVQString(it->second);
}

// "cat_prev_" and the name in lower case with blanks as "_", as the library names its images.
QString imageNameFor(const std::string& groupName) {
    // "Favorite Presets" becomes "cat_prev_favorite_presets". Pictures are registered under this
    // name but looked up under the one from imageNamesForPresets(), so the two spellings must
    // agree or the drawn picture is not found.
    QString s = QVQString(groupName).toLower();
    s.replace(' ', '_');
    return "cat_prev_" + s;
}

void sky(QPainter& p, const QRectF& r, QColor top, QColor bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
}

void sun(QPainter& p, QPointF c, double radius, QColor core) {
    // The glow reaches 2.2 radii, so the stop at 0.45 falls at 0.99 of a radius: the disc fades to
    // alpha 110 about at its nominal edge, then to nothing, with no hard rim.
    QRadialGradient g(c, radius * 2.2);
    g.setColorAt(0, core);
    g.setColorAt(0.45, QColor(core.red(), core.green(), core.blue(), 110));
    g.setColorAt(1, QColor(core.red(), core.green(), core.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, radius * 2.2, radius * 2.2);
}

// A band of hills across the scene: its top follows a sum of two waves.
void hills(QPainter& p, const QRectF& r, double baseline, double height, double phase, QColor top, QColor bottom) {
    QPainterPath path(QPointF(r.left(), r.bottom()));
    // Forty straight segments stand in for the curve; t runs from 0 to 1 whatever the width, so
    // the same hills appear at any size.
    for (int i = 0; i <= 40; ++i) {
        const double x = r.left() + r.width() * i / 40.0, t = double(i) / 40.0;
        // The wave weights 0.6 and 0.4 add up to 1, so the crest stays within height of the
        // baseline: 0.7 and 0.08 keep it between 0.62 and 0.78 of the scene, measured from the
        // top.
        const double y = r.top() + r.height() * baseline -
                         r.height() * height * (0.6 * std::sin(t * 5.1 + phase) + 0.4 * std::sin(t * 11.3 + phase * 2));
        path.lineTo(x, y);
    }
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    // Starts at the highest level the crest could reach, so the colour follows the height in the
    // scene and not the shape of the wave.
    QLinearGradient g(QPointF(0, r.top() + r.height() * (baseline - height)), QPointF(0, r.bottom()));
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(path);
}

void mountains(QPainter& p, const QRectF& r) {
    // Takes fractions of the scene: the left foot, summit and right foot across, and the summit's
    // height down from the top. The feet stand at 0.78, which is also where the Landscape scene
    // starts its lake.
    const auto peak = [&](double x0, double px, double x1, double py, QColor rock) {
        QPainterPath m;
        m.moveTo(r.left() + r.width() * x0, r.top() + r.height() * 0.78);
        m.lineTo(r.left() + r.width() * px, r.top() + r.height() * py);
        m.lineTo(r.left() + r.width() * x1, r.top() + r.height() * 0.78);
        m.closeSubpath();
        p.setBrush(rock);
        p.drawPath(m);
        // Snow on the top fifth.
        const double snow = 0.2;
        QPainterPath cap;
        const QPointF top(r.left() + r.width() * px, r.top() + r.height() * py);
        // The cap is the rock triangle scaled by 0.2 about its summit, so its sides lie on the
        // rock's edges. For the first peak it is (0.78 - 0.22) * 0.2 = 0.112 of the scene high and
        // reaches 0.38 * 0.2 = 0.076 of the width to the left.
        const double h = r.height() * (0.78 - py) * snow;
        cap.moveTo(top);
        cap.lineTo(top.x() - r.width() * (px - x0) * snow, top.y() + h);
        cap.lineTo(top.x() + r.width() * (x1 - px) * snow, top.y() + h);
        cap.closeSubpath();
        p.setBrush(QColor(240, 244, 250));
        p.drawPath(cap);
    };
    p.setPen(Qt::NoPen);
    // Feet at -0.1 and 1.15 lie outside the scene and rely on the clip set by drawScene(). The
    // second peak is painted later and so stands in front.
    peak(-0.1, 0.28, 0.7, 0.22, QColor(92, 104, 128));
    peak(0.35, 0.7, 1.15, 0.3, QColor(74, 86, 110));
}

void drawScene(QPainter& p, const QRectF& r, const std::string& group) {
    // Pairs with the restore() at the end, so clip, pen and brush do not leak to the caller. The
    // contact sheet depends on this: a nested call replaces the clip with its own tile, and the
    // sheet's clip has to come back afterwards.
    p.save();
    p.setClipRect(r);
    p.setRenderHint(QPainter::Antialiasing);
    if (group == "Basic") {
        sky(p, r, QColor(70, 140, 220), QColor(190, 220, 245));
        sun(p, {r.left() + r.width() * 0.72, r.top() + r.height() * 0.28}, r.width() * 0.07, QColor(255, 246, 210));
        hills(p, r, 0.7, 0.08, 0.4, QColor(110, 170, 80), QColor(60, 120, 50));
        hills(p, r, 0.85, 0.05, 2.0, QColor(80, 140, 60), QColor(40, 90, 35));
    } else if (group == "Architecture") {
        sky(p, r, QColor(40, 60, 110), QColor(240, 160, 110));
        p.setPen(Qt::NoPen);
        const double w = r.width();
        struct Block { double x, w, h; };
        // Left edge, width and height as fractions, standing on the bottom edge. Neighbours
        // overlap slightly (the first ends at 0.22, the second starts at 0.2), and the later one
        // covers the earlier.
        for (const Block b : {Block{0.02, 0.2, 0.55}, Block{0.2, 0.16, 0.75}, Block{0.38, 0.22, 0.48},
                              Block{0.58, 0.14, 0.85}, Block{0.74, 0.24, 0.6}}) {
            const QRectF box(r.left() + w * b.x, r.bottom() - r.height() * b.h, w * b.w, r.height() * b.h);
            p.setBrush(QColor(30, 34, 48));
            p.drawRect(box);
            p.setBrush(QColor(255, 214, 120));
            // Lit windows of 2 by 3 units on a grid with fixed steps, so a smaller scene holds
            // fewer of them. The test below depends on position alone and gives the same pattern
            // on each drawing: x 6, y 10 gives 72, remainder 2, lit; x 6, y 9 gives 69, remainder
            // 4, dark.
            for (double y = box.top() + 4; y + 3 < box.bottom(); y += 7)
                for (double x = box.left() + 3; x + 2 < box.right(); x += 5)
                    if (std::fmod(x * 7 + y * 3, 5) < 2.6) p.drawRect(QRectF(x, y, 2, 3));
        }
    } else if (group == "Landscape") {
        sky(p, r, QColor(60, 130, 210), QColor(200, 225, 240));
        mountains(p, r);
        QLinearGradient lake(QPointF(0, r.top() + r.height() * 0.78), r.bottomLeft());
        lake.setColorAt(0, QColor(70, 120, 160));
        lake.setColorAt(1, QColor(30, 70, 100));
        p.fillRect(QRectF(r.left(), r.top() + r.height() * 0.78, r.width(), r.height() * 0.22), lake);
    } else if (group == "Artistic") {
        sky(p, r, QColor(250, 220, 170), QColor(240, 170, 150));
        p.setPen(Qt::NoPen);
        const QColor strokes[] = {QColor(200, 60, 90, 150), QColor(60, 120, 200, 140), QColor(250, 190, 40, 160),
                                  QColor(90, 170, 110, 140), QColor(150, 70, 180, 130)};
        // Ten strokes step evenly to the right while the fractional part of i * 0.37 scatters them
        // in height: i = 3 gives 0.11, so the stroke sits at 0.25 + 0.055 = 0.305 of the scene.
        for (int i = 0; i < 10; ++i) {
            // Restored after the stroke; otherwise the moves and turns would add up from one
            // stroke to the next.
            p.save();
            p.translate(r.left() + r.width() * (0.1 + 0.09 * i), r.top() + r.height() * (0.25 + 0.5 * std::fmod(i * 0.37, 1.0)));
            p.rotate(-35 + i * 17);
            p.setBrush(strokes[i % 5]);
            p.drawEllipse(QPointF(0, 0), r.width() * 0.22, r.height() * 0.06);
            p.restore();
        }
    } else if (group == "Indoor") {
        sky(p, r, QColor(120, 90, 70), QColor(80, 60, 45));
        const QRectF window(r.left() + r.width() * 0.3, r.top() + r.height() * 0.15, r.width() * 0.4, r.height() * 0.45);
        // The same vertical gradient fill serves as the view through the window; frame and bars
        // are drawn over it.
        sky(p, window, QColor(255, 250, 225), QColor(210, 230, 250));
        p.setPen(QPen(QColor(60, 42, 30), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(window);
        p.drawLine(QPointF(window.center().x(), window.top()), QPointF(window.center().x(), window.bottom()));
        p.drawLine(QPointF(window.left(), window.center().y()), QPointF(window.right(), window.center().y()));
        QLinearGradient floor(QPointF(0, r.top() + r.height() * 0.72), r.bottomLeft());
        floor.setColorAt(0, QColor(150, 100, 60));
        floor.setColorAt(1, QColor(90, 55, 30));
        p.fillRect(QRectF(r.left(), r.top() + r.height() * 0.72, r.width(), r.height() * 0.28), floor);
        // The window's light on the floor.
        QPainterPath light;
        // The upper edge matches the window's sides where the floor begins, and the lower edge is
        // shifted to the right and widened, so the light seems to fall at a slant.
        light.moveTo(window.left(), r.top() + r.height() * 0.72);
        light.lineTo(window.right(), r.top() + r.height() * 0.72);
        light.lineTo(window.right() + r.width() * 0.15, r.bottom());
        light.lineTo(window.left() + r.width() * 0.05, r.bottom());
        light.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 230, 170, 90));
        p.drawPath(light);
    } else if (group == "Dramatic") {
        sky(p, r, QColor(20, 22, 30), QColor(90, 80, 90));
        // A break in the clouds that fades to alpha 0 of the same colour, so the sky beneath shows
        // through at its rim. The clouds and the dark hills are painted later and cover parts of
        // it.
        QRadialGradient gap(QPointF(r.left() + r.width() * 0.35, r.top() + r.height() * 0.45), r.width() * 0.45);
        gap.setColorAt(0, QColor(255, 200, 120, 230));
        gap.setColorAt(1, QColor(255, 200, 120, 0));
        p.fillRect(r, gap);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(35, 35, 45, 200));
        for (int i = 0; i < 6; ++i)
            p.drawEllipse(QPointF(r.left() + r.width() * (0.1 + 0.18 * i), r.top() + r.height() * (0.12 + 0.05 * (i % 2))),
                          r.width() * 0.2, r.height() * 0.1);
        hills(p, r, 0.8, 0.07, 1.1, QColor(12, 12, 16), QColor(0, 0, 0));
    } else if (group == "Halvardine Presets") {
        sky(p, r, QColor(200, 185, 160), QColor(230, 218, 195));
        hills(p, r, 0.78, 0.05, 0.8, QColor(150, 130, 100), QColor(100, 85, 65));
        // A lone tree.
        const QPointF root(r.left() + r.width() * 0.62, r.top() + r.height() * 0.76);
        p.setPen(QPen(QColor(60, 48, 36), std::max(1.0, r.width() * 0.025)));
        p.drawLine(root, root - QPointF(0, r.height() * 0.3));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 70, 50));
        p.drawEllipse(root - QPointF(0, r.height() * 0.38), r.width() * 0.15, r.height() * 0.13);
    } else if (group == "Favorite Presets") {
        sky(p, r, QColor(60, 52, 40), QColor(30, 26, 20));
        QPainterPath star;
        const QPointF c = r.center();
        const double R = std::min(r.width(), r.height()) * 0.36, inner = R * 0.42;
        // Ten corners 36 degrees apart, starting straight up because y runs down. Even ones lie on
        // the outer radius and odd ones on the inner, which gives five points.
        for (int i = 0; i < 10; ++i) {
            const double a = -M_PI / 2 + i * M_PI / 5, rad = i % 2 ? inner : R;
            const QPointF pt(c.x() + rad * std::cos(a), c.y() + rad * std::sin(a));
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        QLinearGradient gold(QPointF(0, c.y() - R), QPointF(0, c.y() + R));
        gold.setColorAt(0, QColor(255, 220, 90));
        gold.setColorAt(1, QColor(230, 140, 20));
        p.setPen(QPen(QColor(120, 70, 0), 1));
        p.setBrush(gold);
        p.drawPath(star);
    } else if (group == "User Presets") {
        sky(p, r, QColor(50, 60, 75), QColor(28, 32, 40));
        // Three sliders: the photographer's own settings.
        const double left = r.left() + r.width() * 0.18, right = r.right() - r.width() * 0.18;
        const double knobs[] = {0.3, 0.7, 0.5};
        // Tracks at 0.3, 0.5 and 0.7 of the height, the knob placed at its fraction of the track's
        // length.
        for (int i = 0; i < 3; ++i) {
            const double y = r.top() + r.height() * (0.3 + 0.2 * i);
            p.setPen(QPen(QColor(150, 160, 175), std::max(1.0, r.height() * 0.03), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(left, y), QPointF(right, y));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(252, 114, 3));
            p.drawEllipse(QPointF(left + (right - left) * knobs[i], y), r.height() * 0.06, r.height() * 0.06);
        }
    } else {  // "All Presets", "Presets": a contact sheet of the other groups' scenes
        p.fillRect(r, QColor(24, 24, 24));
        // The names listed here have branches of their own above. One that fell through to this
        // branch would make drawScene() call itself without end.
        static const char* const groups[] = {"Basic", "Architecture", "Landscape", "Artistic", "Indoor",
                                             "Dramatic", "Halvardine Presets", "Landscape", "Basic"};
        // Three tiles and four gaps fill a side: a width of 100 gives a gap of 3 and tiles of (100
        // - 12) / 3 = 29.33. Tile 5 is column 2, row 1, and starts at 3 + 2 * 32.33 = 67.67. The
        // small square of 25 uses the minimum gap of 1 and tiles of 7.
        const double gap = std::max(1.0, r.width() * 0.03), cw = (r.width() - 4 * gap) / 3, ch = (r.height() - 4 * gap) / 3;
        for (int i = 0; i < 9; ++i)
            drawScene(p, QRectF(r.left() + gap + (i % 3) * (cw + gap), r.top() + gap + (i / 3) * (ch + gap), cw, ch), groups[i]);
    }
    p.restore();
}

bool isKnownGroup(const std::string& name) {
    const auto& order = QVPresetManager::orderedPresetGroupsNames();
    return std::find(order.begin(), order.end(), name) != order.end();
}

}  // namespace

QPixmap QVPresetGroupImages::drawnPicture(const std::string& groupName, bool small) {
    // Needed because drawScene() turns any name it does not recognise into the contact sheet.
    if (!isKnownGroup(groupName)) return QPixmap();
    if (small) {
        QPixmap image(kSmallSide * 2, kSmallSide * 2);
        // Set before the painter is opened, so its coordinates are points: a scene of 25 by 25
        // then fills the 50 by 50 pixels.
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter p(&image);
        drawScene(p, QRectF(0, 0, kSmallSide, kSmallSide), groupName);
        return image;
    }
    QPixmap image(kPlaceholderWidth, kPlaceholderHeight);
    image.fill(QColor(24, 24, 24));
    QPainter p(&image);
    // The scene takes the upper 120 - 24 = 96 points and the name band the rest.
    drawScene(p, QRectF(0, 0, kPlaceholderWidth, kPlaceholderHeight - kNameBandHeight), groupName);
    const QRectF band(0, kPlaceholderHeight - kNameBandHeight, kPlaceholderWidth, kNameBandHeight);
    p.fillRect(band, QColor(24, 24, 24));
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(235, 235, 235));
    // Just the drawn text goes through QVTr(); the scene is chosen by groupName as it was passed
    // in.
    const QString name = QVTr(groupName.c_str());
    p.drawText(band.adjusted(3, 0, -3, 0), Qt::AlignCenter,
               QFontMetricsF(font).elidedText(name, Qt::ElideRight, band.width() - 6));
    return image;
}

void QVPresetGroupImages::registerGroupPictures() {
    // The initialiser of a function static runs once, so later calls cost next to nothing. It
    // creates pixmaps, so the first call has to come after the QGuiApplication exists.
    static const bool registered = [] {
        for (const std::string& name : QVPresetManager::orderedPresetGroupsNames()) {
            QVImageLibrary::registerImage(imageNameFor(name), drawnPicture(name, false));
            QVImageLibrary::registerImage(imageNameFor(name) + "_sm", drawnPicture(name, true));
        }
        return true;
    }();
    (void)registered;
}

QPixmap QVPresetGroupImages::placeholder(const QString& groupName) {
    QPixmap image(kPlaceholderWidth, kPlaceholderHeight);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(groupName), h = metrics.height();
    // A name wider than the picture ("Halvardine Presets") would lose its ends at both edges: it
    // goes onto lines of its own words, centred as a block.
    if (w > kPlaceholderWidth - 2 * kPlaceholderMargin) {
        p.drawText(QRectF(kPlaceholderMargin, 0, kPlaceholderWidth - 2 * kPlaceholderMargin, kPlaceholderHeight),
                   Qt::AlignCenter | Qt::TextWordWrap, groupName);
        return image;
    }
    // Centred: left edge at (100 - w) / 2, and as far from the top as the text's bottom is from
    // the bottom edge.
    p.drawText(QPointF((kPlaceholderWidth - w) / 2, (kPlaceholderHeight - h) / 2 + metrics.ascent()), groupName);
    return image;
}

QPixmap QVPresetGroupImages::imageForPresetGroupIndex(QVPresetManager& library, std::size_t index) {
    registerGroupPictures();
    const QString name = imageNameOf(library, index);
    // A missing image name and a name without a registered picture both end as a null pixmap, and
    // so both lead to the placeholder.
    const QPixmap named = name.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(name);
    if (!named.isNull()) return named;
    return placeholder(QVQString(library.nameForPresetGroupIndex(index)));
}

QPixmap QVPresetGroupImages::thimbForPresetGroupIndex(QVPresetManager& library, std::size_t index) {
    registerGroupPictures();
    const QString name = imageNameOf(library, index);
    // There is no placeholder here, so the caller has to cope with a null pixmap.
    return name.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(name + "_sm");
}
