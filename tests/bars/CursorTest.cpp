// The brush cursor's rings, centre marks and softness ring, read pixel by pixel, and the turned
// image cursors.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <tuple>
#include <cmath>

#include "UiTestSupport.h"
#include "ui/bars/QVBrushCursor.h"
#include "ui/controls/QVImageLibrary.h"

namespace {

QImage brush(double d, double softness, bool erase, bool arrows) {
    return QVBrushCursor::brushCursorImage(d, softness, erase, arrows).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A pixel given bottom-up (x, y from the bottom edge) in an image `side` high.
QColor up(const QImage& image, int x, int y) { return image.pixelColor(x, image.height() - 1 - y); }

// The disc's fill: white at alpha 0.15 (38 of 255).
bool isFill(QColor c) { return c.alpha() >= 36 && c.alpha() <= 40 && c.red() > 240; }

}  // namespace

TEST(BrushCursor, SizeAndHotSpotAtTheCentre) {
    const QCursor cursor = QVBrushCursor::brushCursorWithDiameter(60, 50, false, false);
    EXPECT_EQ(cursor.pixmap().size(), QSize(60, 60));
    EXPECT_EQ(cursor.hotSpot(), QPoint(30, 30));
}

// Painting shows a plus sign, erasing a minus sign. With D = 40, c = 20 (bottom-up): the black
// vertical bar is the column 20, rows 18..22; the black horizontal bar row 20, columns 18..22;
// the white bars reach one pixel further (columns 17..23 and rows 17..23).
TEST(BrushCursor, CentreMarks) {
    const QImage paint = brush(40, 0, false, false), erase = brush(40, 0, true, false);
    const int c = 20;
    // The crossing and the horizontal arm: black over white over the fill in both.
    for (const QImage* image : {&paint, &erase}) {
        const QColor centre = up(*image, c, c);
        EXPECT_LT(centre.red(), 90) << "dark at the centre";
        EXPECT_GT(centre.alpha(), 220);
        EXPECT_LT(up(*image, c + 2, c).red(), 90);
        EXPECT_GT(up(*image, c + 3, c).red(), 240);  // white at the end of the horizontal arm
        EXPECT_GT(up(*image, c + 3, c).alpha(), 170);
    }
    // The vertical arm only when painting.
    EXPECT_LT(up(paint, c, c + 2).red(), 90);
    EXPECT_GT(up(paint, c, c + 3).alpha(), 170);
    EXPECT_TRUE(isFill(up(erase, c, c + 2)));
    EXPECT_TRUE(isFill(up(erase, c, c + 3)));
    // Away from the marks the disc shows its fill.
    EXPECT_TRUE(isFill(up(paint, c + 6, c + 6)));
}

TEST(BrushCursor, SmallBrushesHaveNoCentreMarkTinyOnesNoSoftnessRing) {
    const QImage small = brush(20, 0, false, false);
    EXPECT_TRUE(isFill(up(small, 10, 10)));
    EXPECT_TRUE(isFill(up(small, 10, 11)));
    const QImage arrows = brush(20, 0, false, true);
    EXPECT_TRUE(isFill(up(arrows, 10, 10)));  // no arrows either
    // D = 2: d - 2 = 0 at softness 0, so no orange ring; nothing orange anywhere.
    const QImage tiny = brush(2, 0, false, false);
    for (int y = 0; y < tiny.height(); ++y)
        for (int x = 0; x < tiny.width(); ++x)
            EXPECT_FALSE(tiny.pixelColor(x, y).red() > tiny.pixelColor(x, y).blue() + 60);
}

// The rings along the middle row (D = 80): outer white ring at 1..2, inner black ring at 2..3;
// the orange softness ring of d = (1 - 0.005 s) D sits at (D - d) / 2 + 1 from the edge.
TEST(BrushCursor, RingsAndSoftnessRing) {
    struct Case {
        double softness;
    } cases[] = {{0}, {50}, {100}};
    for (const Case& c : cases) {
        const QImage image = brush(80, c.softness, false, false);
        const double d = (1 - 0.005 * c.softness) * 80;
        const int ring = int(std::floor((80 - d) / 2 + 1));
        auto orange = [](QColor p) { return p.red() > p.blue() + 80 && p.alpha() > 60; };
        if (c.softness > 0) {
            bool found = false;
            for (int x = ring - 1; x <= ring; ++x) found = found || orange(up(image, x, 40));
            EXPECT_TRUE(found) << c.softness;
            EXPECT_FALSE(orange(up(image, ring + 4, 40))) << c.softness;
        }
        // The dark inner ring lies just inside the light outer one.
        EXPECT_LT(up(image, 2, 40).red(), 200) << c.softness;
        EXPECT_GT(up(image, 1, 40).alpha(), 100) << c.softness;
        EXPECT_EQ(up(image, 0, 0).alpha(), 0);  // corners stay clear
    }
}

TEST(BrushCursor, AdjustingShowsTheArrowsImage) {
    const QImage image = brush(60, 100, false, true);
    const QImage arrows =
        QVImageLibrary::imageNamed("leftright_cursor").toImage().convertToFormat(QImage::Format_ARGB32);
    const int x0 = int(std::floor((60 - arrows.width()) / 2.0));
    const int yUp = int(std::floor((60 - arrows.height()) / 2.0));
    const int top = 60 - yUp - arrows.height();
    // The arrows' opaque body lands where it was placed: at its middle, upright.
    const QColor mid = arrows.pixelColor(arrows.width() / 2, arrows.height() / 2);
    ASSERT_EQ(mid.alpha(), 255);
    EXPECT_TRUE(uitest::near(image.pixelColor(x0 + arrows.width() / 2, top + arrows.height() / 2), mid, 3));
    // No plus sign under the arrows: a pixel of the vertical bar's place outside the arrows shows the fill.
    EXPECT_TRUE(isFill(up(image, 30, 30 + 9)));
}

TEST(BrushCursor, TurnedImagesKeepTheirSizeAndCentre) {
    const QPixmap plain = QVBrushCursor::turnedImage("leftright_cursor", 0);
    const QPixmap turned = QVBrushCursor::turnedImage("leftright_cursor", M_PI / 2);
    EXPECT_EQ(plain.size(), turned.size());
    const QImage a = plain.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = turned.toImage().convertToFormat(QImage::Format_ARGB32);
    const int cx = a.width() / 2, cy = a.height() / 2;
    // Unturned: the arrow's shaft runs across; turned a quarter: it runs up and down.
    EXPECT_EQ(a.pixelColor(cx - 6, cy).alpha(), 255);
    EXPECT_EQ(b.pixelColor(cx - 6, cy).alpha(), 0);
    EXPECT_EQ(b.pixelColor(cx, cy - 6).alpha(), 255);
    const QCursor rotation = QVBrushCursor::rotationCursor(1.0);
    EXPECT_EQ(rotation.hotSpot(), QPoint(rotation.pixmap().width() / 2, rotation.pixmap().height() / 2));
}

// A sheet of cursors over a mid grey: painting, erasing, adjusting, soft and hard, small, and
// the turned image cursors.
TEST(BrushCursor, Grab) {
    struct Sheet : QWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(rect(), QColor(110, 110, 110));
            int x = 8;
            for (const auto& [d, s, e, a] :
                 {std::tuple{80.0, 0.0, false, false}, std::tuple{80.0, 100.0, false, false},
                  std::tuple{80.0, 50.0, true, false}, std::tuple{80.0, 30.0, false, true},
                  std::tuple{30.0, 60.0, false, false}, std::tuple{16.0, 0.0, false, false}}) {
                p.drawPixmap(x, 8, QVBrushCursor::brushCursorImage(d, s, e, a));
                x += int(d) + 8;
            }
            for (double angle : {0.0, M_PI / 4, M_PI / 2}) {
                p.drawPixmap(x, 8, QVBrushCursor::turnedImage("gr_rotate_icon", angle));
                p.drawPixmap(x, 48, QVBrushCursor::turnedImage("leftright_cursor", angle));
                x += 32;
            }
        }
    } sheet;
    sheet.resize(520, 96);
    uitest::saveGrab(sheet, "brush_cursors");
}
