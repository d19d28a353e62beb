// The preview controller's layouts, the curtain, the navigator and the slider overlays over the
// Flowers merge, driven with the mouse.

#include <QLabel>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <future>
#include <string>

#include "CanvasTestSupport.h"
#include "ui/canvas/QVInformativeView.h"
#include "ui/canvas/QVSplitCompareView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVParameterSliderBinding.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/canvas/QVCanvasTransforms.h"

using namespace canvastest;
using qvcanvas::Rect;

namespace {

// The widget a click at `p` (in `top`) reaches, and the point in it.
QWidget* under(QWidget* top, QPoint p, QPoint* local) {
    QWidget* w = top->childAt(p);
    if (!w) w = top;
    *local = w->mapFrom(top, p);
    return w;
}

// A drag as the window delivers it: to the widget under the press, which keeps the mouse.
void dragWith(QWidget* top, QPoint from, QPoint to, int steps = 8) {
    QPoint local;
    QWidget* w = under(top, from, &local);
    QTest::mousePress(w, Qt::LeftButton, {}, local);
    for (int i = 1; i <= steps; ++i) {
        const QPointF p = QPointF(w->mapFrom(top, from)) + QPointF(to - from) * (double(i) / steps);
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFrom(top, to));
}

void doubleClickAt(QWidget* top, QPoint p) {
    QPoint local;
    QWidget* w = under(top, p, &local);
    QTest::mouseClick(w, Qt::LeftButton, {}, local);
    QTest::mouseDClick(w, Qt::LeftButton, {}, local);
    QTest::mouseRelease(w, Qt::LeftButton, {}, local);
}

}  // namespace

class CompareTest : public CanvasTest {
protected:
    // Both views hold their pictures: the edited one and the before one.
    bool waitForBoth() {
        if (!waitForPreview()) return false;
        return uitest::waitUntil([&] { return controller_->compareImageView()->previewImage() != nullptr; }, 30);
    }
};

TEST_F(CompareTest, SideBySideAndTopAndBottomPlaceTheContainersSeparatorAndLabels) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    controller_->setMode(QVCompareLayout::SideBySide);
    // 1000 wide: halves of round(500) - 2 = 498, the before picture on the left.
    EXPECT_EQ(controller_->compareImageView()->parentWidget()->geometry(), QRect(0, 0, 498, 700));
    EXPECT_EQ(controller_->separatorView()->geometry(), QRect(498, 0, 4, 700));
    EXPECT_EQ(controller_->mainImageView()->parentWidget()->geometry(), QRect(502, 0, 498, 700));
    EXPECT_TRUE(controller_->beforeLabel()->isVisible());
    // Labels 2 points in from the top right corners of the halves.
    EXPECT_EQ(controller_->beforeLabel()->geometry(), QRect(498 - 82, 2, 80, 20));
    EXPECT_EQ(controller_->afterLabel()->geometry(), QRect(1000 - 82, 2, 80, 20));
    mainView()->zoomIn();
    // The twin follows the zoom.
    EXPECT_DOUBLE_EQ(controller_->compareImageView()->currentScale(), mainView()->currentScale());
    ASSERT_TRUE(waitForBoth());
    uitest::saveGrab(*host_, "compare_side_by_side");

    controller_->setMode(QVCompareLayout::TopAndBottom);
    // 700 high: halves of floor(698 / 2) = 349 counted from the bottom (main 0..349, divider
    // 349..353, before from 353, two points past the top); the before picture on top.
    EXPECT_EQ(controller_->mainImageView()->parentWidget()->geometry(), QRect(0, 351, 1000, 349));
    EXPECT_EQ(controller_->separatorView()->geometry(), QRect(0, 347, 1000, 4));
    EXPECT_EQ(controller_->compareImageView()->parentWidget()->geometry(), QRect(0, -2, 1000, 349));
    EXPECT_EQ(controller_->lastCompareMode(), QVCompareLayout::SideBySide);

    controller_->setMode(QVCompareLayout::Single);
    EXPECT_FALSE(controller_->separatorView()->isVisible());
    EXPECT_FALSE(controller_->compareImageView()->isInViewHierarchy());
    EXPECT_EQ(controller_->lastCompareMode(), QVCompareLayout::TopAndBottom);
    controller_->setMode(QVCompareLayout::Curtain);
    EXPECT_EQ(controller_->lastCompareMode(), QVCompareLayout::TopAndBottom);  // from single: unchanged
    controller_->setMode(QVCompareLayout::Single);
    EXPECT_EQ(controller_->lastCompareMode(), QVCompareLayout::Curtain);
}

// In each compare layout the two views show the same part of the picture at the same zoom,
// whichever of them the user turns the wheel or drags on: a widget point maps to the same pixel
// of the picture in both.
TEST_F(CompareTest, AZoomOrPanOnEitherViewMapsEveryPointToTheSamePixelInBoth) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* main = mainView();
    QVImageView* compare = controller_->compareImageView();
    auto expectSameMapping = [&](const std::string& what) {
        ASSERT_EQ(main->size(), compare->size()) << what;
        const double w = main->width(), h = main->height();
        for (const QPointF p : {QPointF(w * 0.1, h * 0.2), QPointF(w / 2, h / 2), QPointF(w * 0.8, h * 0.9)}) {
            const qvcanvas::Point a = main->viewport().imagePointForWidgetPoint(p);
            const qvcanvas::Point b = compare->viewport().imagePointForWidgetPoint(p);
            EXPECT_NEAR(a.x, b.x, 1e-9) << what << " at " << p.x() << ", " << p.y();
            EXPECT_NEAR(a.y, b.y, 1e-9) << what << " at " << p.x() << ", " << p.y();
        }
    };
    for (const QVCompareLayout layout : {QVCompareLayout::SideBySide, QVCompareLayout::TopAndBottom, QVCompareLayout::Curtain}) {
        const std::string name = "layout " + std::to_string(int(layout));
        controller_->setMode(layout);
        mainView()->fitToScreenAnimated(false);
        settle();
        expectSameMapping(name + ", fitted");
        // A wheel notch away on the compare view: both zoom by 1.2 about the pointer.
        const double fitted = main->currentScale();
        const QPointF centre(compare->width() / 2.0, compare->height() / 2.0);
        QWheelEvent notch(centre, compare->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(compare, &notch);
        EXPECT_NEAR(compare->currentScale(), fitted * double(1.2f), 1e-9) << name;
        EXPECT_NEAR(main->currentScale(), fitted * double(1.2f), 1e-9) << name;
        expectSameMapping(name + ", after the wheel on the compare view");
        // A drag on the main view pans both.
        const QPoint from(main->width() / 2, main->height() / 2);
        const qvcanvas::Point under = main->viewport().imagePointForWidgetPoint(from);
        QTest::mousePress(main, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 4; ++i) {
            const QPointF p = QPointF(from) + QPointF(-30, 20) * (i / 4.0);
            QMouseEvent move(QEvent::MouseMove, p, main->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(main, &move);
        }
        // One drag for both: the twin shows the closed hand too.
        EXPECT_TRUE(compare->isDragging()) << name;
        QTest::mouseRelease(main, Qt::LeftButton, {}, from + QPoint(-30, 20));
        EXPECT_FALSE(main->isDragging());
        EXPECT_FALSE(compare->isDragging());
        expectSameMapping(name + ", after the drag on the main view");
        if (layout == QVCompareLayout::SideBySide) {
            // Side by side the zoomed picture is wider than its half and still fits its height:
            // it follows the pointer sideways only.
            const qvcanvas::Point moved = main->viewport().imagePointForWidgetPoint(QPointF(from) + QPointF(-30, 0));
            EXPECT_NEAR(moved.x, under.x, 1e-6);
            EXPECT_NEAR(moved.y, under.y, 1e-6);
        }
        ASSERT_TRUE(waitForBoth());
        uitest::saveGrab(*host_, QStringLiteral("compare_zoomed_and_panned_") + QString::number(int(layout)));
    }
}

// The single layout's region renders copy no before picture; the curtain chosen while such a
// render runs still gets one, the untouched cut of the region shown, with the render's picture.
TEST_F(CompareTest, TheCurtainChosenDuringARegionRenderGetsTheBeforePicture) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* compare = controller_->compareImageView();
    mainView()->actualSize();
    // The region render of the single layout is asked for while the processing queue is held.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QVImageProcessingQueue().async([released] { released.wait_for(std::chrono::seconds(10)); });
    mainQueue().advance(QVImageView::kPreviewRequestDelay + 0.01);
    ASSERT_TRUE(uitest::waitUntil([&] { return !mainView()->hasPendingPreviewRequest(); }, 5));
    controller_->setMode(QVCompareLayout::Curtain);
    release.set_value();
    ASSERT_TRUE(waitForBoth());
    const QVImage::Ref before = compare->previewImage();
    const QVImage::Ref cut = layers_->originalCutImageGrayscaled(true);
    ASSERT_TRUE(cut);
    ASSERT_EQ(before->imageWidth(), cut->imageWidth());
    ASSERT_EQ(before->imageHeight(), cut->imageHeight());
    EXPECT_EQ(std::memcmp(before->data(), cut->data(), cut->imageWidth() * cut->imageHeight() * 16), 0);
    EXPECT_EQ(before->imageWidth(), mainView()->previewImage()->imageWidth());
}

// Edits queue renders of the region shown; a zoom while they wait makes them stale. The new
// region's render comes right after the one in flight, without the waiting ones before it.
TEST_F(CompareTest, AZoomDropsTheRendersWaitingForTheOldRegion) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    settle();  // renders that loading still had queued are not counted
    int renders = 0;
    qv::ScopedObserver counter(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidGenerateImagesNotification,
                               layers_.get(), [&](const qv::Notification&) { ++renders; });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QVImageProcessingQueue().async([released] { released.wait_for(std::chrono::seconds(10)); });
    // Three redraws, each a turn of the main queue: one render in flight (held), two waiting.
    for (int i = 0; i < 3; ++i) {
        layers_->setNeedsDisplay();
        mainQueue().pump();
    }
    EXPECT_EQ(layers_->waitingRequestCount(), 2u);
    mainView()->zoomIn();
    mainQueue().advance(QVImageView::kPreviewRequestDelay + 0.01);
    ASSERT_TRUE(uitest::waitUntil([&] { return !mainView()->hasPendingPreviewRequest(); }, 5));
    EXPECT_EQ(layers_->waitingRequestCount(), 1u);
    release.set_value();
    ASSERT_TRUE(waitForPreview());
    settle();
    EXPECT_EQ(renders, 2);
}

TEST_F(CompareTest, TheCurtainSplitsThePictureAndItsDividerDragsAndResets) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    controller_->setMode(QVCompareLayout::Curtain);
    ASSERT_TRUE(waitForBoth());
    QVSplitCompareView* curtain = controller_->splitCompareView();
    ASSERT_TRUE(curtain->isVisible());
    const Rect f = mainView()->frameForOverlayer();
    EXPECT_EQ(curtain->boundingRect().x(), f.x);
    EXPECT_DOUBLE_EQ(curtain->splitFactor(), 0.5);
    EXPECT_EQ(curtain->clippingView()->width(), int(std::round(0.5 * f.width) + f.x));
    uitest::saveGrab(*host_, "compare_curtain");

    // Dragged to a quarter of the picture, then beyond its left edge.
    const QPoint grip(curtain->separatorView()->geometry().center().x(), 400);
    const int quarter = int(f.x + f.width / 4);
    dragWith(host_.get(), grip, QPoint(quarter, 400));
    EXPECT_NEAR(curtain->splitFactor(), 0.25, 1.0 / f.width);
    dragWith(host_.get(), QPoint(curtain->separatorView()->geometry().center().x(), 400), QPoint(0, 400));
    EXPECT_DOUBLE_EQ(curtain->splitFactor(), 0.05);
    uitest::saveGrab(*host_, "compare_curtain_left");
    // A double click on the divider puts it in the middle.
    doubleClickAt(host_.get(), QPoint(curtain->separatorView()->geometry().center().x(), 400));
    EXPECT_DOUBLE_EQ(curtain->splitFactor(), 0.5);

    // Away from the divider a double click reaches the image view beneath: actual size.
    QPoint local;
    QWidget* target = under(host_.get(), QPoint(800, 300), &local);
    EXPECT_TRUE(target == mainView() || mainView()->isAncestorOf(target));
    doubleClickAt(host_.get(), QPoint(800, 300));
    EXPECT_DOUBLE_EQ(mainView()->currentScale(), 1.0);
    // The curtain follows the picture.
    EXPECT_EQ(curtain->boundingRect().x(), mainView()->frameForOverlayer().x);

    // The crop tool works on the single layout.
    controller_->setActionState(QVActionState::Crop);
    EXPECT_EQ(controller_->mode(), QVCompareLayout::Single);
    EXPECT_FALSE(curtain->isVisible());
}

TEST_F(CompareTest, TheNavigatorShowsWhereItWasAndItsFrameMovesTheCanvas) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    controller_->toggleZoomPreviewEnabled(true);
    QVDragView* panel = controller_->zoomViewController()->view();
    ASSERT_TRUE(panel->isVisible());
    // No place kept: 10 % from the left, its top at 90 % of the height (counted from the bottom).
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(100, 700 - int(0.9 * 700)));
    mainView()->zoomIn();
    mainView()->zoomIn();
    ASSERT_TRUE(waitForPreview());
    QVZoomView* z = controller_->zoomViewController()->zoomView();
    ASSERT_FALSE(z->image().isNull());
    EXPECT_EQ(z->originalSize(), (qvcanvas::Size{1080, 720}));
    EXPECT_EQ(z->realRegion(), mainView()->visibleRegion());
    uitest::saveGrab(*host_, "navigator");

    // The frame dragged 20 points right: the canvas shows a part further right, by the region's
    // move in image pixels.
    const Rect before = mainView()->visibleRegion();
    const Rect frame = z->frameRect();
    const QPointF inFrame = qvcanvas::logicalToWidget(z->logicalBounds().size(), {double(z->width()), double(z->height())}, 0)
                                .map(QPointF(frame.midX(), frame.midY()));
    dragWith(host_.get(), z->mapTo(host_.get(), inFrame.toPoint()), z->mapTo(host_.get(), inFrame.toPoint() + QPoint(20, 0)), 4);
    const Rect after = mainView()->visibleRegion();
    EXPECT_GT(after.x, before.x + 20);
    EXPECT_NEAR(after.y, before.y, 1e-9);
    EXPECT_NEAR(z->realRegion().x, after.x, 1.0);
    // Released: a new preview of the new region.
    ASSERT_TRUE(waitForPreview());

    // Hidden, it keeps its place relative to the area.
    panel->moveValidated(QPoint(500, 300));
    controller_->toggleZoomPreviewEnabled(false);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(defaults_->stringForKey(QVZoomPreviewPositionKey, ""), "{0.5, 0.291429}");
    controller_->toggleZoomPreviewEnabled(true);
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(500, 300));
}

TEST_F(CompareTest, ARadiusSliderShowsAZoomBlurCircleWhilePressed) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    auto radius = QVParameter::parameterWithName("Radius", 0, 100, 50, "QVZoomBlurEffect_Radius");
    radius->setValue(0);
    radius->setEnabled(true);
    auto* slider = new QVSlider(host_.get());
    new QVParameterSliderBinding(slider, radius);
    slider->setGeometry(20, 620, 240, 30);
    slider->show();
    QVImageView* v = mainView();
    const QPoint thumb = slider->sliderView()->thumbFrame().center().toPoint();
    QTest::mousePress(slider->sliderView(), Qt::LeftButton, {}, thumb);
    ASSERT_EQ(slider->state(), 1);
    uitest::waitUntil([&] { return v->informativeOverlayView() != nullptr; }, 5);
    QVInformativeView* overlay = v->informativeOverlayView();
    ASSERT_TRUE(overlay);
    // The layer has no zoom blur: the circle is centred; its size follows the slider's value.
    const double r = radius->value();
    const double s = (r + 50) / 200;
    EXPECT_EQ(overlay->relativePosition(), (qvcanvas::Point{0.5, 0.5}));
    EXPECT_NEAR(overlay->width(), std::round(1079 * s) * v->currentScale(), 1.5);
    EXPECT_NEAR(overlay->geometry().center().x(), v->widgetPointForViewPoint(v->croppedLayerFrame().center()).x(), 1.5);
    uitest::saveGrab(*host_, "overlay_zoom_blur");
    QTest::mouseRelease(slider->sliderView(), Qt::LeftButton, {}, thumb);
    uitest::waitUntil([&] { return v->informativeOverlayView() == nullptr; }, 5);
    EXPECT_EQ(v->informativeOverlayView(), nullptr);

    // A slider of another parameter shows nothing.
    auto other = QVParameter::parameterWithName("Amount", 0, 100, 50, "QVSaturationEffect_Amount");
    slider->setRepresentedObject(other);
    other->setEnabled(true);
    QTest::mousePress(slider->sliderView(), Qt::LeftButton, {}, thumb);
    settle();
    EXPECT_EQ(v->informativeOverlayView(), nullptr);
    QTest::mouseRelease(slider->sliderView(), Qt::LeftButton, {}, thumb);
}

TEST(CanvasOverlays, ZoomBlurSizesAndTheCentreOnACroppedPicture) {
    struct Case {
        float radius;
        double size;
    } cases[] = {{0, 0.25}, {50, 0.5}, {100, 0.75}};
    for (const Case& c : cases) {
        auto p = QVParameter::parameterWithName("Radius", 0, 100, 50, "QVZoomBlurEffect_Radius");
        p->setValue(c.radius);
        std::unique_ptr<QVInformativeView> v(QVInformativeView::informativeViewForParameter(p));
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(v->relativeSize().width, c.size);
        EXPECT_DOUBLE_EQ(v->relativeSize().height, c.size);
    }
    for (const char* id : {"QVToolGraduatedNaturalDensityEffect_Shift", "QVToolGraduatedNaturalDensityEffect_Rotation",
                           "QVToolGraduatedNaturalDensityEffect_Blend"}) {
        std::unique_ptr<QVInformativeView> v(
            QVInformativeView::informativeViewForParameter(QVParameter::parameterWithName("x", 0, 1, 0, id)));
        ASSERT_TRUE(dynamic_cast<QVGraduatedNDControlInfoView*>(v.get())) << id;
        EXPECT_EQ(v->relativeSize(), (qvcanvas::Size{1, 1}));
    }
    EXPECT_EQ(QVInformativeView::informativeViewForParameter(QVParameter::parameterWithName("x", 0, 1, 0, "Saturation")),
              nullptr);
    // A centre relative to the whole image, on the picture of a crop (100, 50, 601, 401) of
    // 1001 x 501: the whole image's (400, 250) is the crop's (300, 200).
    const qvcanvas::Point q = qvcanvas::croppedRelativePoint({0.4, 0.5}, {100, 50, 601, 401}, 0, {1001, 501});
    EXPECT_NEAR(q.x, 0.5, 1e-12);
    EXPECT_NEAR(q.y, 0.5, 1e-12);
    // Turned: the inverse of the action click's mapping.
    const qvcanvas::Point u = qvcanvas::uncroppedRelativePoint({120, 80}, {100, 50, 601, 401}, 0.3, {1001, 501});
    const qvcanvas::Point back = qvcanvas::croppedRelativePoint(u, {100, 50, 601, 401}, 0.3, {1001, 501});
    EXPECT_NEAR(back.x, 120.0 / 600, 1e-12);
    EXPECT_NEAR(back.y, 80.0 / 400, 1e-12);
}
