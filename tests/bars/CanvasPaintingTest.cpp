// The mask tools through the canvas, as the main window wires them: a stroke painted with the
// pointer on the canvas with the brush bar's settings, and a gradient dragged on the canvas's
// gradient control (ours) at the gradient bar's opacity; the mask bytes are checked against the
// stamp and gradient rules for what the canvas handed over. Runs on the X platform (Xvfb).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <vector>

#include "BarsTestUtil.h"
#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVGraduatedNDControlView.h"
#include "ui/bars/QVInfoBarControlView.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVMainQueuePump.h"

namespace {

constexpr int kW = 240, kH = 160;

qv::MainQueue& shared() { return qv::MainQueue::shared(); }

class CanvasPaintingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The event loop drives the process's main queue, on a manual clock, as in the canvas's tests.
        static QVMainQueuePump* pump = [] {
            shared().useManualClock(true);
            return new QVMainQueuePump(&shared());
        }();
        (void)pump;
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        QVSetCurrentUndoManagerProvider([this] { return &undo; });
        QVConnectLayersUndo();
        defaults = qv::UserDefaults::inMemory();
        host.reset(uitest::darkHost(800, 600));
        preview = std::make_unique<QVPreviewController>(&shared(), defaults.get());
        preview->view()->setParent(host.get());
        preview->view()->setGeometry(host->rect());
        bar = std::make_unique<QVBrushControlController>(nullptr, &shared());
        layers = QVLayerController::make();
        layers->setImage(barstest::makeImage(kW, kH, [](std::size_t x, std::size_t y) {
            return std::array<float, 4>{1, 0.15f + 0.7f * float(x) / kW, 0.3f + 0.4f * float(y) / kH, 0.5f};
        }));
        QVLayerCoordinator::activateLayer(layers->layers().front());
        // The canvas fits the picture into the size it has when the picture arrives.
        host->show();
        ASSERT_TRUE(uitest::waitUntil([&] { return host->isVisible(); }, 5));
        preview->setLayerController(layers);
        bar->setLayerController(layers);
        ASSERT_TRUE(waitForPreview());
    }
    void TearDown() override {
        bar.reset();
        preview.reset();
        host.reset();
        settle();
        QVLayerCoordinator::sharedCoordinator().reset();
        layers.reset();
        settle();
        QVSetCurrentUndoManagerProvider(nullptr);
    }
    bool waitForPreview() {
        shared().advance(QVImageView::kPreviewRequestDelay + 0.01);
        return uitest::waitUntil(
            [&] {
                QVImageView* v = preview->mainImageView();
                return !v->previewLayerHidden() && v->previewImage() && !preview->discardStatePreview() &&
                       !v->hasPendingPreviewRequest();
            },
            30);
    }
    void settle() {
        for (int i = 0; i < 50; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            QCoreApplication::processEvents();
            if (shared().pump() == 0 && !shared().hasPending()) break;
        }
    }
    QVMask::Ref mask() { return QVLayerCoordinator::activeLayer()->mask(); }
    std::vector<std::uint8_t> plane() {
        std::vector<std::uint8_t> p;
        QVMask::Ref m = mask();
        runSynchronouslyOnImageProcessingQueue([&] { p.assign(m->data(), m->data() + m->planeSize()); });
        return p;
    }
    // The mask over the picture, for a person to look at.
    void grabWithMask(const QString& name) {
        int renders = 0;
        qv::ScopedObserver counting(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidGenerateImagesNotification,
                                    layers.get(), [&](const qv::Notification&) { ++renders; });
        layers->setShowMask(true);
        layers->setNeedsDisplay();
        EXPECT_TRUE(uitest::waitUntil([&] { return renders > 0; }, 30));
        settle();
        uitest::saveGrab(*host, name);
        layers->setShowMask(false);
    }

    qv::UndoManager undo;
    std::unique_ptr<qv::UserDefaults> defaults;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<QVPreviewController> preview;
    std::unique_ptr<QVBrushControlController> bar;
    QVLayerController::Ref layers;
};

}  // namespace

TEST_F(CanvasPaintingTest, AStrokeOnTheCanvasWithTheBrushBarsSettings) {
    // Size 75, softness 0, opacity 50 from the popover's top row, fourth preset.
    QVBrushContextController popover(bar.get());
    QTest::mouseClick(popover.buttons()[2 * 5 + 3], Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(bar->brushSize(), 75);
    ASSERT_EQ(bar->opacity(), 50);
    ASSERT_EQ(bar->softness(), 0);

    // The main window's part: the brush tool, strokes into the active layer's mask.
    std::vector<barstest::StrokePoint> handed;
    preview->setCursorCallback([this] { return bar->currentBrushCursorInAdjustMode(false).value_or(QCursor()); });
    preview->setRadiusRequestCallback([this] { return bar->brushSize() / 2.0; });
    preview->setDrawCallback([&](QVStrokePhase phase, double x, double y, double scale, double pressure) {
        QVMask::Ref m = mask();
        if (phase == QVStrokePhase::Begins) m->beginGrouping();
        if (phase == QVStrokePhase::Continues) {
            m->updateAtRelativePoint({x, y}, scale, pressure);
            handed.push_back({x, y, scale});
        }
        if (phase == QVStrokePhase::Ends) m->endGrouping();
    });
    preview->setActionState(QVActionState::Brush);
    settle();

    QVImageView* view = preview->mainImageView();
    // Across the picture from a fifth to four fifths of its width, along its middle.
    const qvcanvas::Rect f = view->frameForOverlayer();
    auto onPicture = [&](double u, double v) {
        return view->widgetPointForViewPoint({f.x + u * f.width, f.y + v * f.height}).toPoint();
    };
    QTest::mousePress(view, Qt::LeftButton, {}, onPicture(0.2, 0.5));
    for (int step = 1; step <= 6; ++step) barstest::mouseDrag(view, onPicture(0.2 + 0.1 * step, step % 2 ? 0.46 : 0.54));
    QTest::mouseRelease(view, Qt::LeftButton, {}, onPicture(0.8, 0.54));
    settle();

    ASSERT_GE(handed.size(), 4u);
    for (const auto& p : handed) {
        EXPECT_GT(p.x, 0);
        EXPECT_LT(p.x, 1);
        EXPECT_NEAR(p.scale, view->currentScale(), 1e-12);
    }
    // The stroke runs left to right across the middle of the picture, as the pointer did.
    EXPECT_LT(handed.front().x, 0.5);
    EXPECT_GT(handed.back().x, 0.5);
    EXPECT_NEAR(handed.front().y, 0.5, 0.1);
    const auto expected = barstest::expectedHardStroke(kW, kH, handed, 37.5, 0.5);
    EXPECT_EQ(plane(), expected);
    EXPECT_GT(std::count(expected.begin(), expected.end(), 127), 500);
    grabWithMask("canvas_brush_stroke");

    // One undo step takes the stroke away (the layer's full mask comes back).
    ASSERT_TRUE(undo.undo());
    settle();
    EXPECT_EQ(plane(), std::vector<std::uint8_t>(kW * kH, 255));
}

TEST_F(CanvasPaintingTest, AGradientDraggedOnTheCanvas) {
    bar->setGradientModeActive(true);
    bar->gradientOpacityControlView()->setValue(70);
    bar->valueChanged(bar->gradientOpacityControlView());
    std::vector<std::array<double, 4>> handed;
    preview->setGradientCallback([&](double tilt, double height, double x, double y) {
        mask()->generateGradientAtRelativePoint({x, y}, tilt, height, bar->gradientOpacity());
        handed.push_back({tilt, height, x, y});
    });
    preview->setActionState(QVActionState::Gradient);
    settle();
    auto* control = dynamic_cast<QVGraduatedNDControlView*>(preview->gradientControlView()->widget());
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->isVisible());
    EXPECT_EQ(control->angleTitle(), 180);  // the mask tool's control at tilt 0
    handed.clear();

    const double H = control->height();
    auto at = [&](QPointF up) { return QPoint(int(std::lround(up.x())), int(std::lround(H - up.y()))); };
    // Turn the line: from a point on it right of the origin, up by a tenth of the height.
    const QPointF O = control->origin();
    const QPointF onLine(O.x() + control->width() / 4.0, O.y());
    barstest::mouseMove(control, at(onLine));
    ASSERT_EQ(control->state(), QVGradientControlView::Rotate);
    QTest::mousePress(control, Qt::LeftButton, {}, at(onLine));
    barstest::mouseDrag(control, at(onLine + QPointF(0, H / 20)));
    barstest::mouseDrag(control, at(onLine + QPointF(0, H / 10)));
    QTest::mouseRelease(control, Qt::LeftButton, {}, at(onLine + QPointF(0, H / 10)));
    // Widen the band: the upper edge line outwards by 30 points across the line.
    const double e = control->relativeHeight() * H;
    const QPointF edge = control->tiltedPoint({O.x() + 30, O.y() + e}, false);
    const QPointF out = control->tiltedPoint({O.x() + 30, O.y() + e + 30}, false);
    barstest::mouseMove(control, at(edge));
    ASSERT_EQ(control->state(), QVGradientControlView::UpperEdge);
    QTest::mousePress(control, Qt::LeftButton, {}, at(edge));
    barstest::mouseDrag(control, at(out));
    QTest::mouseRelease(control, Qt::LeftButton, {}, at(out));
    settle();

    ASSERT_FALSE(handed.empty());
    const auto& last = handed.back();
    // Without a crop the canvas hands over the control's own geometry.
    EXPECT_NEAR(last[0], control->tilt(), 1e-12);
    EXPECT_NEAR(last[1], control->relativeHeight(), 1e-12);
    EXPECT_NE(last[0], 0);
    EXPECT_GT(last[1], 0.1);
    const auto expected = barstest::expectedGradient(kW, kH, last[0], last[1], last[2], last[3], 0.7);
    const auto bytes = plane();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_NEAR(bytes[i], expected[i], 1) << i % kW << "," << i / kW;  // single-precision lanes
    uitest::saveGrab(*host, "canvas_gradient_control");
    grabWithMask("canvas_gradient_mask");
}
