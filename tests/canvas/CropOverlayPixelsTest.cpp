// The crop overlay read back from the screen: the shade outside the frame, the light border with
// its black inner line, the guides with their dark companions at the fractions of the chosen
// kind, the grey handles just outside the frame (orange under the pointer) and, while the crop
// is turned, the 40-point grid with the frame's centre in the middle of a cell.

#include <QTest>
#include <cmath>
#include <functional>

#include "CanvasTestSupport.h"
#include "ui/controls/QVColors.h"

using namespace canvastest;
using qvcanvas::Point;
using qvcanvas::Rect;

namespace {

int lowest(QRgb c) { return std::min({qRed(c), qGreen(c), qBlue(c)}); }
int highest(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}); }
bool nearColour(QRgb c, QColor want, int tolerance) {
    return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
           std::abs(qBlue(c) - want.blue()) <= tolerance;
}

class CropOverlay : public CanvasTest {
protected:
    void enterCrop() {
        // A smooth ramp of middle tones, so that the lines stand out against every part of it.
        loadCropped(rampImage(1080, 720), {100, 50, 600, 400});
        ASSERT_TRUE(waitForPreview());
        controller_->setActionState(QVActionState::Crop);
        v_ = mainView();
        ASSERT_EQ(v_->mode(), QVCanvasTool::Crop);
        frame_ = v_->cropRectInViewCoordinates();
    }
    // The grab's pixel at a point of the view's axes (y upwards).
    QRgb at(const QImage& grab, Point p) const {
        const QPointF w = v_->widgetPointForViewPoint(p);
        return grab.pixel(int(std::floor(w.x())), int(std::floor(w.y())));
    }
    // Whether some pixel within `reach` of `p` along (dx, dy) (in grab pixels) satisfies `test`,
    // which is given the grab and the pixel's coordinates.
    bool somewhereNear(const QImage& grab, Point p, int dx, int dy, int reach,
                       const std::function<bool(const QImage&, int, int)>& test) const {
        const QPointF w = v_->widgetPointForViewPoint(p);
        const int x0 = int(std::floor(w.x())), y0 = int(std::floor(w.y()));
        for (int k = -reach; k <= reach; ++k)
            if (test(grab, x0 + k * dx, y0 + k * dy)) return true;
        return false;
    }
    QVImageView* v_ = nullptr;
    Rect frame_;
};

// A light pixel with a black one next to it in the direction (dx, dy) (towards the frame's inside).
bool lightThenBlack(const QImage& g, int x, int y, int dx, int dy) {
    return lowest(g.pixel(x, y)) >= 235 && highest(g.pixel(x + dx, y + dy)) <= 20;
}

}  // namespace

TEST_F(CropOverlay, ShadeBorderAndGuidesLieWhereTheFrameIs) {
    enterCrop();
    // The pointer inside the frame: the light colour is white (light grey only while the pointer
    // is far from the frame).
    const QPointF inside = v_->widgetPointForViewPoint(frame_.center());
    QMouseEvent move(QEvent::MouseMove, inside, v_->mapToGlobal(inside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(v_, &move);
    ASSERT_EQ(v_->cropActiveSide(), qvcanvas::kCropZoneMove);
    const double w = frame_.width, h = frame_.height;
    for (int type : {0, 1}) {
        auto d = v_->cropDescription();
        d->setGuidesType(type);
        v_->setCropDescription(d);
        v_->update();
        const QImage g = uitest::saveGrab(*v_, type == 0 ? "crop_overlay_thirds" : "crop_overlay_golden");
        const double f1 = type == 0 ? 1.0 / 3 : 0.375, f2 = type == 0 ? 2.0 / 3 : 0.625;

        // Outside the frame, on the picture: at most a quarter of any colour (black at 0.75 over it).
        for (Point p : {Point{frame_.minX() - 30, frame_.midY()}, Point{frame_.midX(), frame_.maxY() + 30}})
            EXPECT_LE(highest(at(g, p)), 64 + 2) << "shaded at " << p.x << ", " << p.y;

        // The border: light outside, black one point inside, on all four edges (rows and columns
        // a quarter of the way along, clear of the guides and the handles).
        const double qx = frame_.minX() + 0.25 * w, qy = frame_.minY() + 0.25 * h;
        EXPECT_TRUE(somewhereNear(g, {frame_.minX(), qy}, 1, 0, 3, [](const QImage& i, int x, int y) {
            return lightThenBlack(i, x, y, 1, 0);
        })) << "left edge, type " << type;
        EXPECT_TRUE(somewhereNear(g, {frame_.maxX(), qy}, 1, 0, 3, [](const QImage& i, int x, int y) {
            return lightThenBlack(i, x, y, -1, 0);
        })) << "right edge";
        // The top of the view's axes is the grab's first rows.
        EXPECT_TRUE(somewhereNear(g, {qx, frame_.maxY()}, 0, 1, 3, [](const QImage& i, int x, int y) {
            return lightThenBlack(i, x, y, 0, 1);
        })) << "top edge";
        EXPECT_TRUE(somewhereNear(g, {qx, frame_.minY()}, 0, 1, 3, [](const QImage& i, int x, int y) {
            return lightThenBlack(i, x, y, 0, -1);
        })) << "bottom edge";

        // Each guide: white at 0.75 (at least 191) between two lines of black at 0.55 (at most 115).
        auto guideAcross = [](int dx, int dy) {
            return [dx, dy](const QImage& i, int x, int y) {
                return lowest(i.pixel(x, y)) >= 185 && highest(i.pixel(x - dx, y - dy)) <= 116 &&
                       highest(i.pixel(x + dx, y + dy)) <= 116;
            };
        };
        const double rx = frame_.minX() + 0.5 * w, ry = frame_.minY() + 0.5 * h;
        for (double f : {f1, f2}) {
            EXPECT_TRUE(somewhereNear(g, {std::round(frame_.minX()) + f * (std::round(frame_.maxX()) - std::round(frame_.minX())), ry},
                                      1, 0, 2, guideAcross(1, 0)))
                << "vertical guide at " << f << ", type " << type;
            EXPECT_TRUE(somewhereNear(g, {rx, std::round(frame_.minY()) + f * (std::round(frame_.maxY()) - std::round(frame_.minY()))},
                                      0, 1, 2, guideAcross(0, 1)))
                << "horizontal guide at " << f << ", type " << type;
        }
    }
}

TEST_F(CropOverlay, HandlesAreGreyJustOutsideTheFrameAndOrangeUnderThePointer) {
    enterCrop();
    const QColor grey(128, 128, 128);
    auto handleAt = [&](const QImage& g, Point p, QColor colour) {
        return somewhereNear(g, p, 1, 0, 3, [&](const QImage& i, int x, int y) { return nearColour(i.pixel(x, y), colour, 6); });
    };
    const Point leftMiddle{frame_.minX() - 2.5, frame_.midY()};
    const Point topRight{frame_.maxX() + 2.5, frame_.maxY() + 2.5};
    const Point leftQuarter{frame_.minX() - 2.5, frame_.minY() + 0.25 * frame_.height};
    QImage g = uitest::saveGrab(*v_, "crop_overlay_handles");
    EXPECT_TRUE(handleAt(g, leftMiddle, grey)) << "the left edge's handle";
    EXPECT_TRUE(handleAt(g, topRight, grey)) << "the top-right corner's handle";
    EXPECT_FALSE(handleAt(g, leftQuarter, grey)) << "no handle between the corner and the middle";

    // The pointer over the left edge (inside the frame): that handle turns orange.
    const QPointF over = v_->widgetPointForViewPoint({frame_.minX() + 4, frame_.midY() + 30});
    QMouseEvent move(QEvent::MouseMove, over, v_->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(v_, &move);
    ASSERT_EQ(v_->cropActiveSide(), qvcanvas::kCropZoneLeft);
    g = uitest::saveGrab(*v_, "crop_overlay_handle_active");
    EXPECT_TRUE(handleAt(g, leftMiddle, QVColors::QVOrangeColor()));
    EXPECT_TRUE(handleAt(g, topRight, grey));
}

TEST_F(CropOverlay, TurningTheCropShowsAFortyPointGridCentredOnACell) {
    enterCrop();
    // Pressed 60 points right of the frame and moved a few degrees around its centre.
    const Point c = frame_.center();
    const double radius = frame_.width / 2 + 60;
    const QPointF start = v_->widgetPointForViewPoint({c.x + radius, c.y});
    QTest::mousePress(v_, Qt::LeftButton, {}, start.toPoint());
    QPointF last = start;
    for (int i = 1; i <= 6; ++i) {
        const double a = i * 3.14159265358979323846 / 180;
        last = v_->widgetPointForViewPoint({c.x + radius * std::cos(a), c.y - radius * std::sin(a)});
        QMouseEvent move(QEvent::MouseMove, last, v_->mapToGlobal(last), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v_, &move);
    }
    ASSERT_TRUE(v_->isAdjustingRotation());
    const Rect f = v_->cropRectInViewCoordinates();
    const double midX = std::round(f.midX()), midY = std::round(f.midY());
    const QImage g = uitest::saveGrab(*v_, "crop_overlay_rotation_grid");
    // Along five rows (clear of the horizontal lines at midY +- 20, 60, ...), the columns at
    // midX +- 20 and midX + 60 are white at 0.7 (at least 178) all the way; the cell's middle is not.
    auto column = [&](double x) {
        int lit = 0;
        for (double y : {midY - 10.0, midY + 10.0, midY + 30.0, midY - 50.0, midY + 50.0})
            if (somewhereNear(g, {x, y}, 1, 0, 1, [](const QImage& i, int px, int py) { return lowest(i.pixel(px, py)) >= 175; }))
                ++lit;
        return lit;
    };
    EXPECT_EQ(column(midX - 20), 5);
    EXPECT_EQ(column(midX + 20), 5);
    EXPECT_EQ(column(midX + 60), 5);
    EXPECT_LT(column(midX), 5) << "the frame's centre lies inside a cell";
    EXPECT_LT(column(midX + 40), 5);
    QTest::mouseRelease(v_, Qt::LeftButton, {}, last.toPoint());
    EXPECT_FALSE(v_->isAdjustingRotation());
}
