// The canvas over a real layer controller with the Flowers merge: fit, the preview request
// cycle, zoom, pan and the crop gesture, driven by the mouse and keys as a person would.

#include <QTest>
#include <algorithm>
#include <cstring>

#include "CanvasTestSupport.h"
#include "image/ColorSpace.h"
#include "ui/canvas/QVColorCube.h"

using namespace canvastest;
using qvcanvas::Rect;

namespace {
constexpr double kEps = 1e-9;

// A person's double click: press, release, the second press (a double click) and its release.
void doubleClick(QWidget* w, QPoint p) {
    QTest::mouseClick(w, Qt::LeftButton, {}, p);
    QTest::mouseDClick(w, Qt::LeftButton, {}, p);
    QTest::mouseRelease(w, Qt::LeftButton, {}, p);
}
}  // namespace

TEST_F(CanvasTest, FlowersIsFittedAndItsPreviewFollowsTheSettledRegion) {
    ASSERT_TRUE(flowers());
    load(flowers());
    QVImageView* v = mainView();
    // Fitted into 1000 x (700 - 38) less 10 on every side: min(980 / 1080, 642 / 720).
    EXPECT_NEAR(v->currentScale(), 642.0 / 720.0, kEps);
    EXPECT_TRUE(v->isFit());
    const Rect f = v->croppedLayerFrame();
    EXPECT_NEAR(f.height, 642, 1e-6);
    EXPECT_NEAR(f.y, 10, 1e-6);  // 10 above the bottom edge
    EXPECT_NEAR(f.midX(), 500, 1e-6);

    ASSERT_TRUE(waitForPreview());
    // The preview covers the overlay frame at device resolution.
    const qvcanvas::Rect frame = v->frameForOverlayerConsiderInsets(false);
    EXPECT_EQ(v->previewLayer()->geometry(), v->widgetRectForViewRect(frame).toAlignedRect());
    EXPECT_NEAR(double(v->previewImage()->imageWidth()), frame.width, 1.0);
    EXPECT_NEAR(double(v->previewImage()->imageHeight()), frame.height, 1.0);
    EXPECT_TRUE(v->croppedLayerHidden());
    uitest::saveGrab(*host_, "flowers_fitted");
}

TEST_F(CanvasTest, ZoomStepsStopAtTheLimitsAndDoubleClickTogglesFitAndActualSize) {
    load(flowers());
    QVImageView* v = mainView();
    ASSERT_TRUE(waitForPreview());
    v->zoomIn();
    EXPECT_NEAR(v->currentScale(), 642.0 / 720.0 / 0.7, kEps);
    EXPECT_FALSE(v->isFit());
    for (int i = 0; i < 10; ++i) v->zoomIn();
    EXPECT_DOUBLE_EQ(v->currentScale(), 3.0);
    for (int i = 0; i < 20; ++i) v->zoomOut();
    // min(1, 300 / 1080, 300 / 720).
    EXPECT_DOUBLE_EQ(v->currentScale(), 300.0 / 1080.0);
    v->fitToScreenAnimated(false);
    EXPECT_TRUE(v->isFit());

    const QPoint centre = v->widgetPointForViewPoint(v->croppedLayerFrame().center()).toPoint();
    doubleClick(v, centre);
    EXPECT_DOUBLE_EQ(v->currentScale(), 1.0);
    doubleClick(v, centre);
    EXPECT_TRUE(v->isFit());
}

TEST_F(CanvasTest, ARegionChangeDropsTheOutstandingResultAndAsksOnceWhenStill) {
    load(flowers());
    QVImageView* v = mainView();
    ASSERT_TRUE(waitForPreview());
    v->actualSize();
    EXPECT_TRUE(v->previewLayerHidden());
    EXPECT_TRUE(v->hasPendingPreviewRequest());
    // 0.1 s later another change: the first request never goes out.
    mainQueue().advance(0.1);
    v->moveRegionBy({-40, 0});
    mainQueue().advance(0.15);
    EXPECT_TRUE(v->hasPendingPreviewRequest());
    EXPECT_FALSE(v->hasOutstandingPreview());
    mainQueue().advance(0.06);
    EXPECT_FALSE(v->hasPendingPreviewRequest());
    EXPECT_TRUE(v->hasOutstandingPreview());
    // A third change before the result arrives: the result is dropped.
    v->moveRegionBy({-40, 0});
    EXPECT_FALSE(v->hasOutstandingPreview());
    uitest::waitUntil([&] { return !controller_->discardStatePreview(); }, 30);
    settle();
    EXPECT_TRUE(v->previewLayerHidden());
    ASSERT_TRUE(waitForPreview());
    uitest::saveGrab(*host_, "flowers_actual_size");
}

TEST_F(CanvasTest, DraggingPansUntilAnEdgeComesTenPointsInside) {
    load(flowers());
    QVImageView* v = mainView();
    ASSERT_TRUE(waitForPreview());
    v->actualSize();
    settle();
    const QPoint start(500, 350);
    QTest::mousePress(v, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 40; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(20 * i, 20 * i)), v->mapToGlobal(QPointF(start + QPoint(20 * i, 20 * i))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v, &move);
    }
    QTest::mouseRelease(v, Qt::LeftButton, {}, start + QPoint(800, 800));
    // Dragged right and down as far as it goes: the left edge 10 inside, the top edge 10 below
    // the top bar.
    const Rect f = v->croppedLayerFrame();
    const Rect w = v->workingBounds();
    EXPECT_NEAR(f.minX(), w.minX() + 10, 1e-6);
    EXPECT_NEAR(f.maxY(), w.maxY() - 10, 1e-6);
    ASSERT_TRUE(waitForPreview());
}

TEST_F(CanvasTest, ARegionRenderDroppedByTheRequestQueueDoesNotSilenceLaterEdits) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    // One render running, the region render waiting, then two edits: the third waiting request
    // drops the oldest, the region render, uncalled.
    controller_->stateChanged();
    bool regionCalled = false;
    controller_->imageViewGenerateNewPreview(mainView(), [&](QVImage::Ref) { regionCalled = true; });
    EXPECT_TRUE(controller_->discardStatePreview());
    controller_->stateChanged();
    controller_->stateChanged();
    EXPECT_EQ(layers_->waitingRequestCount(), 2u);
    ASSERT_TRUE(uitest::waitUntil([&] { return layers_->waitingRequestCount() == 0; }, 30));
    settle();
    EXPECT_FALSE(regionCalled);
    // The edits' pictures are shown again.
    EXPECT_FALSE(controller_->discardStatePreview());
}

TEST_F(CanvasTest, AnEditsPictureForARegionNoLongerShownIsDropped) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    mainView()->zoomIn();
    ASSERT_TRUE(waitForPreview());
    const QVImage::Ref shown = mainView()->previewImage();
    bool rendered = false;
    qv::ScopedObserver done(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidGenerateImagesNotification,
                            layers_.get(), [&](const qv::Notification&) { rendered = true; });
    controller_->stateChanged();
    mainView()->moveRegionBy({-60, 0});
    ASSERT_TRUE(uitest::waitUntil([&] { return rendered; }, 30));
    settle();
    // The edit's picture was cut for the old region: not shown; the new region's comes next.
    EXPECT_TRUE(mainView()->previewLayerHidden());
    EXPECT_NE(mainView()->previewImage(), shown);
    ASSERT_TRUE(waitForPreview());
}

// An edit's picture for the region on screen goes to the OpenGL surface alone: the view under it
// keeps its painting (painting it again made the window upload and compose all of it anew).
TEST_F(CanvasTest, AnEditsPictureForTheRegionOnScreenDoesNotRepaintTheView) {
    load(flowers());
    QVImageView* v = mainView();
    ASSERT_TRUE(waitForPreview());
    QVImageDisplayLayer* display = v->previewLayer();
    ASSERT_TRUE(display->usesOpenGL());
    settle();
    uitest::waitUntil([] { return false; }, 0.2);
    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
        int paints = 0;
    } viewPaints;
    v->installEventFilter(&viewPaints);
    const QVImage::Ref shown = v->previewImage();
    const std::uint64_t frames = display->framesShown();
    controller_->stateChanged();
    ASSERT_TRUE(uitest::waitUntil(
        [&] { return v->previewImage() != shown && display->image() == v->previewImage() && display->framesShown() > frames; },
        30));
    uitest::waitUntil([] { return false; }, 0.1);
    v->removeEventFilter(&viewPaints);
    EXPECT_FALSE(v->previewLayerHidden());
    EXPECT_EQ(viewPaints.paints, 0);
}

// Reopening a document hands the canvas its layer controller, layers sized as saved, and installs
// the image into it once read, then chooses the bottom layer. The first picture is rendered once,
// for the region the fitted view shows, and is the same as a render of that region by a controller
// that has never rendered anything.
TEST_F(CanvasTest, AReopenedImageIsRenderedOnceForTheFittedRegion) {
    layers_ = QVLayerController::make();
    const qv::Size size{double(flowers()->imageWidth()), double(flowers()->imageHeight())};
    for (const auto& layer : layers_->layers()) {
        layer->configureWithSize(size);
        if (auto mask = layer->mask()) mask->setFirstLayerMode(true);
    }
    controller_->setLayerController(layers_);
    settle();
    int renders = 0;
    qv::ScopedObserver counter(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidGenerateImagesNotification,
                               layers_.get(), [&](const qv::Notification&) { ++renders; });
    layers_->setImage(flowers());
    QVLayerCoordinator::activateLayer(layers_->layers().front());
    ASSERT_TRUE(waitForPreview());
    settle();
    EXPECT_EQ(renders, 1);

    QVImageView* v = mainView();
    const QVImage::Ref shown = v->previewImage();
    ASSERT_TRUE(shown);
    const double cs = v->contentsScale();
    const double scale = v->currentScale() * cs;
    ASSERT_LE(scale, 1.0);  // fitted: the region at exactly the view's scale, on whole pixels
    const qvcanvas::WholePixelRender area = qvcanvas::wholePixelRender(v->visibleRegion(), scale);
    auto fresh = QVLayerController::make();
    fresh->setImage(flowers());
    QVLayerCoordinator::activateLayer(fresh->layers().front());
    fresh->setProcessRect(qvcanvas::toEngine(area.region), qvcanvas::toEngine(area.size), true);
    QVImage::Ref expected, thumbnail;
    fresh->getOutputImage(&expected, &thumbnail);
    ASSERT_TRUE(expected);
    ASSERT_EQ(shown->imageWidth(), expected->imageWidth());
    ASSERT_EQ(shown->imageHeight(), expected->imageHeight());
    bool same = true;
    for (std::uint64_t y = 0; y < shown->imageHeight() && same; ++y)
        same = std::memcmp(reinterpret_cast<const char*>(shown->data()) + y * shown->bytesPerRow(),
                           reinterpret_cast<const char*>(expected->data()) + y * expected->bytesPerRow(),
                           shown->imageWidth() * 4 * sizeof(float)) == 0;
    EXPECT_TRUE(same);
    settle();
}

// Moving to a screen with another profile: the canvas forgets its colour cube and draws the same
// picture again through the new screen's cube. The first screen shows the working space as it is
// (the cube there is the identity), so the new frame is, pixel for pixel, that frame through the
// cube Little CMS makes from the working space to the new screen's profile.
TEST_F(CanvasTest, OnAScreenWithAnotherProfileThePictureIsDrawnThroughThatScreensCube) {
    std::vector<std::uint8_t> screenProfile = qv::workingColorSpace()->icc();
    qvcanvas::setDisplayProfileProvider([&] { return screenProfile; });
    struct Forget {
        ~Forget() { qvcanvas::setDisplayProfileProvider(nullptr); }
    } forget;
    load(flowers());
    QVImageView* v = mainView();
    ASSERT_TRUE(waitForPreview());
    QVImageDisplayLayer* display = v->previewLayer();
    ASSERT_TRUE(display->usesOpenGL()) << display->shaderError().toStdString();
    settle();
    uitest::waitUntil([] { return false; }, 0.2);
    const QImage before = display->renderedFrame();
    ASSERT_FALSE(before.isNull());

    screenProfile = qv::sRGBColorSpace()->icc();
    QEvent moved(QEvent::ScreenChangeInternal);
    // As Qt tells a window's widgets of its move to another screen: each one, parents first.
    QCoreApplication::sendEvent(host_.get(), &moved);
    for (QWidget* w : host_->findChildren<QWidget*>()) QCoreApplication::sendEvent(w, &moved);
    ASSERT_TRUE(waitForPreview());
    settle();
    uitest::waitUntil([] { return false; }, 0.2);
    const QImage after = display->renderedFrame();
    ASSERT_EQ(after.size(), before.size());
    uitest::saveGrab(*host_, "canvas_after_screen_profile_change");

    const auto cube = qvcanvas::QVColorCube::make(*qv::workingColorSpace(), *qv::sRGBColorSpace());
    ASSERT_TRUE(cube);
    long pixels = 0, changed = 0, off = 0;
    for (int y = 0; y < before.height(); y += 3)
        for (int x = 0; x < before.width(); x += 3) {
            const QColor a = before.pixelColor(x, y), b = after.pixelColor(x, y);
            const auto want = cube->sample(std::uint8_t(a.red()), std::uint8_t(a.green()), std::uint8_t(a.blue()));
            const int d = std::max({std::abs(b.red() - want[0]), std::abs(b.green() - want[1]), std::abs(b.blue() - want[2])});
            ++pixels;
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 6) ++changed;
            // The first frame is the texture bytes through a near-identity cube, one rounding away
            // from the bytes the new cube is sampled with: a few levels in the darkest greens.
            if (d > 6) ++off;
        }
    EXPECT_GT(changed, pixels / 10);  // the two profiles are far apart on these flowers
    EXPECT_LT(off, pixels / 100) << off << " of " << pixels;
}
