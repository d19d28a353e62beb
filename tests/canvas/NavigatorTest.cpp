// The navigator's panel sits in the canvas, which may go first (the window closing with the
// navigator shown): its controller then keeps nothing of the panel and builds a new one when asked.

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "ui/canvas/QVZoomViewController.h"
#include "ui/controls/QVSlider.h"

TEST(Navigator, APanelThatGoesWithItsCanvasIsNotKept) {
    auto controller = std::make_unique<QVZoomViewController>();
    auto* canvas = new QWidget;
    controller->view()->setParent(canvas);
    ASSERT_TRUE(controller->isViewLoaded());
    delete canvas;
    EXPECT_FALSE(controller->isViewLoaded()) << "the panel went with the canvas";
    EXPECT_FALSE(controller->isDragging());
    controller->setScale(150);  // reaches no part of the old panel
    QVDragView* fresh = controller->view();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(controller->isViewLoaded());
    EXPECT_EQ(controller->scaleSlider()->parentWidget(), fresh);
    controller.reset();  // and ends without touching the old one
}

// ---- the navigator over the canvas ----

#include <QTest>

#include "CanvasTestSupport.h"
#include "ui/controls/QVSliderView.h"

using namespace canvastest;

namespace {

void dragBy(QWidget* w, QPoint from, QPoint by) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i) {
        const QPointF p = from + by * (i / 4.0);
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, from + by);
}

}  // namespace

TEST_F(CanvasTest, TheNavigatorsSliderZoomsTheCanvasInPercentAndFollowsIt) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    controller_->toggleZoomPreviewEnabled(true);
    QVImageView* v = mainView();
    QVSlider* slider = controller_->zoomViewController()->scaleSlider();
    ASSERT_TRUE(slider->isVisible());
    // From 300 / 1080 of the picture's size to three times it, now at the fit.
    EXPECT_NEAR(slider->minValue(), 100 * 300.0 / 1080, 1e-9);
    EXPECT_EQ(slider->maxValue(), 300);
    const double fit = std::min((1000.0 - 20) / 1080, (662.0 - 20) / 720);
    EXPECT_NEAR(slider->value(), 100 * fit, 1e-6);

    QVSliderView* track = slider->sliderView();
    track->layoutIfNeeded();
    const QPoint thumb = track->thumbFrame().center().toPoint();
    dragBy(track, thumb, {40, 0});
    EXPECT_GT(slider->value(), 100 * fit + 1);
    EXPECT_NEAR(v->currentScale() * 100, slider->value(), 1e-6) << "the canvas takes the slider's percent";
    EXPECT_FALSE(v->isFit());
    uitest::saveGrab(*host_, "navigator_slider_zoomed");

    // A zoom from elsewhere moves the slider.
    controller_->zoomIn();
    EXPECT_NEAR(slider->value(), v->currentScale() * 100, 1e-6);
}

TEST_F(CanvasTest, TheNavigatorsThumbnailTurnsWithThePicture) {
    // Red grows along the stored picture's width; each orientation shows it towards its side.
    layers_ = QVLayerController::make();
    layers_->setImage(rampImage(300, 200));
    QVLayerCoordinator::activateLayer(layers_->layers().front());
    controller_->setLayerController(layers_);
    controller_->toggleZoomPreviewEnabled(true);
    ASSERT_TRUE(waitForPreview());
    QVZoomView* thumbnail = controller_->zoomViewController()->zoomView();
    ASSERT_TRUE(uitest::waitUntil([&] { return !thumbnail->image().isNull(); }));
    const QSize upright = thumbnail->size();
    const struct {
        int orientation;
        uitest::Side red;
        bool exchanged;
    } cases[] = {
        {1, uitest::Side::Right, false},
        {3, uitest::Side::Left, false},   // turned half way round
        {6, uitest::Side::Bottom, true},  // turned a quarter clockwise
        {8, uitest::Side::Top, true},     // turned a quarter counter-clockwise
        {1, uitest::Side::Right, false},
    };
    for (const auto& c : cases) {
        layers_->setOrientation(c.orientation);
        settle();
        EXPECT_EQ(controller_->zoomViewController()->orientation(), c.orientation);
        EXPECT_EQ(thumbnail->size(), c.exchanged ? upright.transposed() : upright) << c.orientation;
        const QImage shown = uitest::saveGrab(*thumbnail, QString("navigator_thumbnail_orientation_%1").arg(c.orientation));
        EXPECT_EQ(uitest::growingSide(shown, qRed), c.red)
            << "orientation " << c.orientation << ": red grows " << uitest::sideName(uitest::growingSide(shown, qRed));
        // The canvas shows the picture turned the same way.
        EXPECT_EQ(uitest::growingSide(mainView()->grab().toImage(), qRed), c.red) << c.orientation;
    }
}
