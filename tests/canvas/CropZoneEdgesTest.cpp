// The crop frame's zones on the real canvas, the pointer moved over each boundary as a person
// moves it: the widget pixel just inside and the one just outside the edge strip, the resize ring
// and the rotate ring's start on the right and on the top (the widget's rows count downwards, the view's
// y upwards). Where the frame's edges fall between pixels, inside means on the rule's side of
// the boundary, edges included where the rule includes them.

#include <QTest>
#include <cmath>

#include "CanvasTestSupport.h"

using namespace canvastest;
using qvcanvas::Rect;

namespace {

class CropZoneEdges : public CanvasTest {};

void hoverAt(QWidget* w, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

TEST_F(CropZoneEdges, ThePixelEachSideOfEveryRingOnTheRightAndOnTheTop) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    controller_->setActionState(QVActionState::Crop);
    ASSERT_EQ(v->mode(), QVCanvasTool::Crop);
    // The view's points are the widget's pixels with the rows turned over.
    const int H = v->height();
    ASSERT_EQ(v->widgetPointForViewPoint({0, 0}), QPointF(0, H));
    const Rect f = v->cropRectInViewCoordinates();
    const int midX = int(std::round(f.midX())), midRow = H - int(std::round(f.midY()));

    // The last column at or left of a boundary, and the first row at or below one.
    auto colAtOrLeft = [](double x) { return int(std::floor(x)); };
    auto rowAtOrBelow = [&](double y) { return int(std::ceil(H - y)); };  // view y at or under y
    const int R = qvcanvas::kCropZoneRight, T = qvcanvas::kCropZoneTop;
    const int resize = qvcanvas::kCropZoneResize, rotate = qvcanvas::kCropZoneRotate, move = qvcanvas::kCropZoneMove;
    const struct {
        QPoint p;
        int zone;
        const char* what;
    } cases[] = {
        // The right edge strip begins strictly beyond maxX - 20.
        {{colAtOrLeft(f.maxX() - 20), midRow}, move, "left of the right strip"},
        {{colAtOrLeft(f.maxX() - 20) + 1, midRow}, resize | R, "in the right strip"},
        // The resize ring reaches maxX + 20, its edge included; beyond it the rotate ring (whose
        // far edge, 150 points out, lies outside the window for a fitted picture).
        {{colAtOrLeft(f.maxX() + 20), midRow}, resize | R, "last of the resize ring"},
        {{colAtOrLeft(f.maxX() + 20) + 1, midRow}, rotate | R, "first of the rotate ring"},
        // The same upwards: view y grows as the widget's rows go up.
        {{midX, rowAtOrBelow(f.maxY() - 20)}, move, "below the top strip"},
        {{midX, rowAtOrBelow(f.maxY() - 20) - 1}, resize | T, "in the top strip"},
        {{midX, rowAtOrBelow(f.maxY() + 20)}, resize | T, "last of the resize ring above"},
        {{midX, rowAtOrBelow(f.maxY() + 20) - 1}, rotate | T, "first of the rotate ring above"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(v->rect().contains(c.p)) << c.what;
        hoverAt(v, c.p);
        EXPECT_EQ(v->cropActiveSide(), c.zone) << c.what << " at (" << c.p.x() << ", " << c.p.y() << ")";
    }
    hoverAt(v, {colAtOrLeft(f.maxX() + 20), rowAtOrBelow(f.maxY() + 20)});
    EXPECT_EQ(v->cropActiveSide(), resize | T | R);
    uitest::saveGrab(*host_, "crop-zone-top-right-corner", "edges");
}

}  // namespace
