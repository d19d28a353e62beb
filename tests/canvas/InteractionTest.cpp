// The canvas's modes and the main window's callbacks: the space bar's hand, brush strokes with
// pressure, Control-click, tool states, the EXIF orientation and full screen with its compare key.

#include <QTest>
#include <cmath>

#include "CanvasTestSupport.h"
#include "ui/bars/QVGraduatedNDControlView.h"

using namespace canvastest;
using qvcanvas::Rect;

namespace {

struct Stroke {
    QVStrokePhase phase;
    double x, y, scale, pressure;
};

void sendMove(QWidget* w, QPointF p, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

}  // namespace

TEST_F(CanvasTest, HoldingSpaceGivesTheHandAndLettingGoAsksForAPreview) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    controller_->setActionState(QVActionState::Brush);
    QVImageView* v = mainView();
    ASSERT_EQ(v->mode(), QVCanvasTool::Brush);
    v->setFocus();
    sendMove(v, QPointF(400, 300), Qt::NoButton);
    QTest::keyPress(v, Qt::Key_Space, {}, -1);
    EXPECT_EQ(v->mode(), QVCanvasTool::Hand);
    EXPECT_TRUE(v->moveEnabledBySpacebar());
    EXPECT_TRUE(v->previewLayerHidden());
    QTest::keyRelease(v, Qt::Key_Space);
    EXPECT_EQ(v->mode(), QVCanvasTool::Brush);
    EXPECT_TRUE(v->hasPendingPreviewRequest());
    ASSERT_TRUE(waitForPreview());
}

TEST_F(CanvasTest, ABrushStrokeReachesTheDrawCallbackInUncroppedCoordinatesWithPressure) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    std::vector<Stroke> strokes;
    controller_->setDrawCallback([&](QVStrokePhase phase, double x, double y, double scale, double pressure) {
        strokes.push_back({phase, x, y, scale, pressure});
    });
    controller_->setRadiusRequestCallback([] { return 25.0; });
    controller_->setActionState(QVActionState::Brush);
    QVImageView* v = mainView();
    const Rect f = v->croppedLayerFrame();
    const QPointF start = v->widgetPointForViewPoint(f.center());
    QTest::mousePress(v, Qt::LeftButton, {}, start.toPoint());
    sendMove(v, start + QPointF(30, 0), Qt::LeftButton);
    QTest::mouseRelease(v, Qt::LeftButton, {}, (start + QPointF(30, 0)).toPoint());
    // Begin, the dab where the mouse went down, one move, end.
    ASSERT_EQ(strokes.size(), 4u);
    EXPECT_EQ(strokes[0].phase, QVStrokePhase::Begins);
    EXPECT_EQ(strokes[0].scale, 1.0);
    EXPECT_EQ(strokes[0].pressure, 0.0);
    EXPECT_EQ(strokes[1].phase, QVStrokePhase::Continues);
    EXPECT_EQ(strokes[1].pressure, 1.0);  // a mouse
    EXPECT_DOUBLE_EQ(strokes[1].scale, v->currentScale());
    const qvcanvas::Point q = v->croppedLayer().fromParent(v->viewPointForWidgetPoint(start.toPoint()));
    EXPECT_NEAR(strokes[1].x, q.x / 1079, 1e-9);
    EXPECT_NEAR(strokes[1].y, q.y / 719, 1e-9);
    EXPECT_NEAR(strokes[2].x - strokes[1].x, 30 / v->currentScale() / 1079, 1e-6);
    EXPECT_EQ(strokes[3].phase, QVStrokePhase::Ends);

    // A press outside the brush area starts nothing, but its release still ends a stroke.
    strokes.clear();
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].phase, QVStrokePhase::Ends);
}

TEST_F(CanvasTest, AControlClickIsARightClickAndTellsWhetherItHitThePicture) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    int clicks = 0;
    bool inside = false;
    controller_->setBackgroundClickCallback([&](QMouseEvent*, bool in) {
        ++clicks;
        inside = in;
    });
    QVImageView* v = mainView();
    const double scale = v->currentScale();
    QTest::mouseClick(v, Qt::LeftButton, Qt::ControlModifier, QPoint(500, 350));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(v->isDragging());
    QTest::mouseClick(v, Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(inside);
    EXPECT_DOUBLE_EQ(v->currentScale(), scale);
}

TEST_F(CanvasTest, ToolStatesSetTheModesAndLeavingCropRendersAnew) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    controller_->setActionState(QVActionState::Gradient);
    EXPECT_EQ(v->mode(), QVCanvasTool::Navigate);
    EXPECT_FALSE(v->navigationEnabled());
    const double scale = v->currentScale();
    controller_->zoomIn();  // nothing in the gradient tool
    EXPECT_DOUBLE_EQ(v->currentScale(), scale);
    controller_->setActionState(QVActionState::Crop);
    EXPECT_EQ(v->mode(), QVCanvasTool::Crop);
    // While cropping no region is rendered: a request the view had armed before is ignored.
    mainQueue().advance(0.3);
    settle();
    EXPECT_FALSE(controller_->discardStatePreview());
    EXPECT_TRUE(v->previewLayerHidden());
    controller_->setActionState(QVActionState::Navigate);
    EXPECT_EQ(v->mode(), QVCanvasTool::Navigate);
    EXPECT_TRUE(v->navigationEnabled());
    EXPECT_TRUE(v->hasPendingPreviewRequest());
    ASSERT_TRUE(waitForPreview());
    controller_->setMoveModeEnabled(true);
    EXPECT_TRUE(controller_->isMoveModeEnabled());
    controller_->setMoveModeEnabled(false);
    EXPECT_FALSE(controller_->isMoveModeEnabled());
}

TEST_F(CanvasTest, AnImageTakenUprightTurnsBothViewsAndExchangesTheirSides) {
    QVImage::Ref ramp = rampImage(300, 200);
    layers_ = QVLayerController::make();
    layers_->setOrientation(6);
    layers_->setImage(ramp);
    QVLayerCoordinator::activateLayer(layers_->layers().front());
    controller_->setLayerController(layers_);
    controller_->setMode(QVCompareLayout::SideBySide);
    for (QVImageView* v : {controller_->mainImageView(), controller_->compareImageView()}) {
        EXPECT_EQ(v->rotation(), 270);
        // Each view's own axes run across its container turned: 498 x 700 becomes 700 x 498.
        EXPECT_EQ(v->bounds().width, v->height());
        EXPECT_EQ(v->bounds().height, v->width());
    }
    ASSERT_TRUE(waitForPreview());
    // The picture stands upright: 200 wide and 300 high on screen.
    const QRectF onScreen = mainView()->widgetRectForViewRect(mainView()->croppedLayerFrame());
    EXPECT_GT(onScreen.height(), onScreen.width());
    uitest::saveGrab(*host_, "orientation_6_side_by_side");
}

TEST_F(CanvasTest, FullScreenShowsTheUneditedPictureWhileBackslashIsHeld) {
    load(flowers());
    // A strong edit, so that the edited and the unedited picture cannot be taken for each other.
    const QVParameter::Ref look = parameterOf(layers_->layers().front(), "QVNewHDRCompressionStructureEffect_Structure");
    ASSERT_TRUE(look);
    look->setValue(100);
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    ASSERT_TRUE(v->enterFullScreenMode());
    EXPECT_TRUE(v->isInFullScreenMode());
    EXPECT_EQ(v->topBarHeight(), 0);
    EXPECT_TRUE(v->isWindow());
    uitest::waitUntil([&] { return v->width() > 1000; }, 5);
    ASSERT_TRUE(waitForPreview());
    settle();
    const QVImage::Ref edited = v->previewImage();
    // The unedited picture of the region on screen, as the layer controller renders it: the
    // source tone-mapped with the default settings, cut to the region the canvas rendered and
    // fitted to the size it rendered it at.
    const QVImage::Ref unedited = layers_->previewTileForRect(layers_->processRect(), layers_->fitSize(), false);
    ASSERT_TRUE(unedited);
    ASSERT_GT(uitest::largestDifference(edited, unedited), 30) << "the edit shows";
    const QImage editedOnScreen = uitest::saveGrab(*v, "fullscreen_edited");

    QTest::keyPress(v, Qt::Key_Backslash, {}, -1);
    const QVImage::Ref shown = v->previewLayer()->image();
    ASSERT_TRUE(shown) << "the compare picture is not an empty one";
    EXPECT_LE(uitest::largestDifference(shown, unedited), 1.0);
    EXPECT_FALSE(v->previewLayerHidden());
    const QImage comparedOnScreen = uitest::saveGrab(*v, "fullscreen_compare_held");
    EXPECT_GT(uitest::middleMean(comparedOnScreen), 40) << "not a black canvas";
    EXPECT_GT(uitest::meanDifference(comparedOnScreen, editedOnScreen), 3) << "the screen changed";

    QTest::keyRelease(v, Qt::Key_Backslash);
    EXPECT_EQ(v->previewLayer()->image(), edited);
    // A modifier key leaves.
    QTest::keyPress(v, Qt::Key_Shift);
    EXPECT_FALSE(v->isInFullScreenMode());
    EXPECT_FALSE(v->isWindow());
    EXPECT_EQ(v->topBarHeight(), 38);
    EXPECT_TRUE(controller_->view()->isAncestorOf(v));
}

TEST_F(CanvasTest, TheGradientToolShowsTheControlOverThePictureAndReportsOnTheWholeImage) {
    QVGraduatedNDControlView::registerGradientControl();
    loadCropped(flowers(), {100, 50, 600, 400});
    ASSERT_TRUE(waitForPreview());
    std::vector<qvcanvas::GradientValues> reported;
    controller_->setGradientCallback([&](double t, double h, double x, double y) { reported.push_back({t, h, x, y}); });
    controller_->setActionState(QVActionState::Gradient);
    QVGradientControl* control = controller_->gradientControlView();
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->widget()->isVisible());
    // Over the picture: the main view's overlay frame, centred below the top bar.
    const Rect f = mainView()->frameForOverlayer();
    EXPECT_EQ(control->widget()->size(), QSize(int(f.width), int(f.height)));
    mainQueue().advance(0.05);
    settle();
    ASSERT_FALSE(reported.empty());
    // The control's own values (relative to the cropped picture) come out relative to the whole
    // image: its centre (0.5, 0.5) of the crop is the whole image's (100 + 599 / 2, 50 + 399 / 2).
    const qvcanvas::GradientValues& v = reported.back();
    EXPECT_NEAR(v.x, (100 + 599 * 0.5) / 1079, 1e-6);
    EXPECT_NEAR(v.y, (50 + 399 * 0.5) / 719, 1e-6);
    uitest::saveGrab(*host_, "gradient_tool");
    controller_->setActionState(QVActionState::Navigate);
    EXPECT_FALSE(control->widget()->isVisible());
}
