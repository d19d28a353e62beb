// Crop mode on the canvas over a real layer controller: a corner dragged and the crop turned by
// the mouse, the description that reaches the layer controller, and action clicks after a crop.

#include <QTest>
#include <cmath>

#include "CanvasTestSupport.h"

using namespace canvastest;
using qvcanvas::Point;
using qvcanvas::Rect;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Presses at `from`, moves through `steps` points on the way to `to`, releases there.
void drag(QWidget* w, QPointF from, const std::vector<QPointF>& path) {
    QTest::mousePress(w, Qt::LeftButton, {}, from.toPoint());
    for (const QPointF& p : path) {
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, path.back().toPoint());
}

std::vector<QPointF> straight(QPointF from, QPointF to, int steps) {
    std::vector<QPointF> path;
    for (int i = 1; i <= steps; ++i) path.push_back(from + (to - from) * (double(i) / steps));
    return path;
}

}  // namespace

class CropTest : public CanvasTest {
protected:
    void SetUp() override {
        CanvasTest::SetUp();
        controller_->setCropCallback([this](QVCropDescription::Ref d) {
            reported_ = d;
            ++reports_;
        });
    }
    QVCropDescription::Ref reported_;
    int reports_ = 0;
};

TEST_F(CropTest, ACornerDragAndARotationReachTheLayerController) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    controller_->setActionState(QVActionState::Crop);
    ASSERT_EQ(v->mode(), QVCanvasTool::Crop);
    EXPECT_FALSE(v->navigationEnabled());
    EXPECT_TRUE(v->previewLayerHidden());
    EXPECT_FALSE(v->originalLayerHidden());
    // The whole image at 95 % of its fit, the crop's centre in the middle of the working area.
    const double fit = std::min((1000.0 - 20) / 1080, (662.0 - 20) / 720);
    EXPECT_DOUBLE_EQ(v->originalLayerFitScale(), fit);
    EXPECT_NEAR(v->originalLayer().a, fit * 0.95, 1e-12);
    const Rect frame = v->cropRectInViewCoordinates();
    EXPECT_NEAR(frame.midX(), 500, 0.5);
    EXPECT_NEAR(frame.midY(), 331, 0.5);

    // The top-right corner pulled 100 points left and 60 down: the whole image (1080 x 720) loses
    // 2 x 100 / fit and 2 x 60 / fit pixels, its lower left corner staying.
    const QPointF corner = v->widgetPointForViewPoint({frame.maxX() - 5, frame.maxY() - 5}).toPoint();
    drag(v, corner, straight(corner, corner + QPointF(-100, 60), 10));
    ASSERT_TRUE(reported_);
    EXPECT_EQ(reports_, 10);
    qv::Rect r = reported_->cropRect();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, std::floor(1080 - 200 / fit));
    EXPECT_EQ(r.height, std::floor(720 - 120 / fit));
    EXPECT_EQ(reported_->rotation(), 0);
    EXPECT_EQ(reported_->imageSize().width, 1080);
    uitest::saveGrab(*host_, "crop_corner_dragged");

    // Dragged around the frame 30 degrees clockwise, 60 points outside its right edge: the crop
    // turns by half of that, 15 degrees, step by step (the pointer's whole points and the frame's
    // centre on whole points move each step's angle by a few ten-thousandths).
    const Rect f2 = v->cropRectInViewCoordinates();
    const Point c = f2.center();
    const double radius = f2.width / 2 + 60;
    std::vector<QPointF> arc;
    for (int i = 1; i <= 30; ++i) {
        const double a = kPi / 2 + i * kPi / 180;  // from the +y axis towards +x, clockwise
        arc.push_back(v->widgetPointForViewPoint({c.x + radius * std::sin(a), c.y + radius * std::cos(a)}));
    }
    drag(v, v->widgetPointForViewPoint({c.x + radius, c.y}), arc);
    EXPECT_NEAR(reported_->rotation(), 15 * kPi / 180, 1e-3);
    EXPECT_FALSE(v->isAdjustingRotation());
    uitest::saveGrab(*host_, "crop_rotated_overlay");

    // The window applies the crop when the tool is left; the canvas shows the cropped picture.
    const QVCropDescription::Ref applied = reported_;
    layers_->setCropDescription(applied);
    controller_->setActionState(QVActionState::Navigate);
    settle();
    const QVCropDescription::Ref held = layers_->cropDescription();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isEqual(*applied));
    const QVImage::Ref source = layers_->sourceImage();
    ASSERT_TRUE(source);
    EXPECT_EQ(double(source->imageWidth()), applied->cropRect().width);
    EXPECT_EQ(v->croppedLayer().bounds.width, applied->cropRect().width);
    EXPECT_EQ(v->mode(), QVCanvasTool::Navigate);
    EXPECT_TRUE(v->isFit());
    ASSERT_TRUE(waitForPreview());
    uitest::saveGrab(*host_, "crop_applied");
}

TEST_F(CropTest, MovingAWholeImageCropChangesNothingButEveryStepIsReported) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    controller_->setActionState(QVActionState::Crop);
    const Rect frame = v->cropRectInViewCoordinates();
    const QPointF inside = v->widgetPointForViewPoint(frame.center());
    drag(v, inside, straight(inside, inside + QPointF(40, 0), 4));
    ASSERT_TRUE(reported_);
    // A move of the whole crop over a whole image is pushed back inside: nothing changes.
    EXPECT_EQ(reported_->cropRect().width, 1080);
    EXPECT_EQ(reported_->cropRect().x, 0);
    EXPECT_EQ(reports_, 4);
}

TEST_F(CropTest, AnActionClickReachesItsCallbackRelativeToTheUncroppedImage) {
    loadCropped(flowers(), {100, 50, 600, 400});
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    ASSERT_EQ(v->croppedLayer().bounds.width, 600);

    std::any context;
    Point got{-1, -1};
    controller_->setActionClickCallback([&](const std::any& c, double x, double y) {
        context = c;
        got = {x, y};
    });
    controller_->pickCenter(std::string("vignette"));
    EXPECT_TRUE(v->isActionClickArmed());
    // Outside the picture: nothing, and the click stays armed.
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(3, 60));
    EXPECT_EQ(got.x, -1);
    EXPECT_TRUE(v->isActionClickArmed());
    // On the cropped picture's pixel (300, 200): the uncropped image's (400, 250).
    const QPointF at = v->widgetPointForViewPoint(v->croppedLayer().toParent({300, 200}));
    QTest::mouseClick(v, Qt::LeftButton, {}, at.toPoint());
    ASSERT_EQ(std::any_cast<std::string>(context), "vignette");
    const Point q = v->croppedLayer().fromParent(v->viewPointForWidgetPoint(at.toPoint()));
    EXPECT_NEAR(got.x, (q.x + 100) / 1079, 1e-9);
    EXPECT_NEAR(got.y, (q.y + 50) / 719, 1e-9);
    EXPECT_NEAR(got.x, 400.0 / 1079, 0.002);
    EXPECT_FALSE(v->isActionClickArmed());
}
