// Painting the mask with the tools' settings, as the main window wires them: a stroke with the
// brush bar's size and opacity (chosen in the brush popover) laid into the active layer's mask,
// checked byte by byte against the stamp geometry; and a gradient dragged on the gradient control
// whose callback previews the mask's gradient, checked row by row against the gradient formula.
//
// Without the canvas: the positions are given as the canvas hands them over (relative points and
// its zoom as the brush scale); CanvasPaintingTest takes the same road through the canvas.

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <vector>

#include "BarsTestUtil.h"
#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVGraduatedNDControlView.h"
#include "ui/bars/QVInfoBarControlView.h"
#include "ui/controls/QVButton.h"

namespace {

constexpr int kMaskW = 120, kMaskH = 80;

class MaskPaintingTest : public barstest::DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        install(kMaskW, kMaskH);
        host.reset(uitest::darkHost(1440, 400));
        bar = std::make_unique<QVBrushControlController>(nullptr, &mainQueue);
        bar->setLayerController(controller);
        bar->view()->setParent(host.get());
        host->show();
    }
    void TearDown() override {
        bar.reset();
        host.reset();
        DocumentFixture::TearDown();
    }
    QVMask::Ref mask() { return QVLayerCoordinator::activeLayer()->mask(); }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<QVBrushControlController> bar;
};

}  // namespace

// A hard brush (softness 0) of radius R lays, on an empty mask, the opacity byte int(o * 255) on
// every pixel closer than R to a stamp's centre cell, which sits one pixel right of and one row
// below the stamp point turned over (column Px + 1, row H - Py + 1). Stamps follow the stroke
// 0.3 R apart (whole pixels), from each new point back towards the previous one.
TEST_F(MaskPaintingTest, AStrokeWithTheBrushBarsSettings) {
    // The popover's preset "size 75, softness 0, opacity 50" (top row, fourth column).
    QVBrushContextController popover(bar.get());
    QVButton* preset = popover.buttons()[2 * 5 + 3];
    QTest::mouseClick(preset, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(bar->brushSize(), 75);
    ASSERT_EQ(bar->softness(), 0);
    ASSERT_EQ(bar->opacity(), 50);
    // A size of 75 is a radius of 37.5 screen pixels; at a zoom of 300 % (brush scale 3) that is
    // 12.5 image pixels, and the stamp's radius floor(80 * 12.5 / 80) = 12.
    const double brushScale = 3;
    QVMask::Ref m = mask();
    ASSERT_EQ(m->brushRadius(), 37.5);

    // Phase 0, 1, 1, 2 of the canvas's stroke callback, as the main window passes them on.
    const std::vector<QVPoint> points = {{0.25, 0.5}, {0.4, 0.5}, {0.55, 0.45}};
    m->beginGrouping();
    for (const QVPoint& p : points) m->updateAtRelativePoint(p, brushScale, 1.0);
    m->endGrouping();
    drain();

    const int R = int(std::floor(std::min(kMaskW, kMaskH) * (37.5 / std::min(kMaskW, kMaskH) / brushScale)));
    ASSERT_EQ(R, 12);
    const int ob = int(0.5 * 255);
    std::vector<barstest::StrokePoint> stroke;
    for (const QVPoint& p : points) stroke.push_back({p.x, p.y, brushScale});
    const auto expected = barstest::expectedHardStroke(kMaskW, kMaskH, stroke, 37.5, 0.5);
    EXPECT_EQ(plane(*m), expected);
    const int painted = int(std::count(expected.begin(), expected.end(), ob));
    EXPECT_GT(painted, 400);
    // The layer's mask was full: the stroke started from an empty one, and undo makes it full again.
    ASSERT_TRUE(undo.undo());
    drain();
    EXPECT_EQ(plane(*m), std::vector<std::uint8_t>(kMaskW * kMaskH, 255));

    // A click with the bar set to erase, on the full mask, takes the opacity away.
    bar->setEraseMaskEnabled(true);
    m->beginGrouping();
    m->updateAtRelativePoint(points[0], brushScale, 1.0);
    m->endGrouping();
    drain();
    const auto erased = plane(*m);
    const double cx = double(long(std::floor(kMaskW * 0.25) - R)) + int(R + 1);
    const double cy = double(long(kMaskH - std::floor(kMaskH * 0.5) - R)) + int(R + 1);
    EXPECT_EQ(erased[std::size_t(cy * kMaskW + cx)], (255 - ob) * 255 / 255);
    EXPECT_EQ(erased[0], 255);
}

// Dragging the control's upper edge line and the origin; the callback (tilt, relative height,
// origin) previews the mask's gradient at the gradient bar's opacity. Row r, column c:
// t = clamp((cos(tilt) dy + sin(tilt) dx + L) / 2L, 0, 1), dx = c - Px, dy = (H - r) - Py,
// L = height * H, v = round(t * opacity * 255).
TEST_F(MaskPaintingTest, AGradientDraggedOnTheControl) {
    bar->setGradientModeActive(true);
    bar->gradientOpacityControlView()->setValue(80);
    bar->valueChanged(bar->gradientOpacityControlView());
    ASSERT_DOUBLE_EQ(bar->gradientOpacity(), 0.8);

    // The control covers the canvas, whose picture here is the whole image at 3 points a pixel.
    QVGraduatedNDControlView control(host.get(), &mainQueue);
    control.setGeometry(0, 40, 3 * kMaskW, 3 * kMaskH);
    control.setDeltaAngleForShowing(M_PI);
    control.setInvertAngleTitle(true);
    control.show();
    QVMask::Ref m = mask();
    int previews = 0;
    control.setCallback([&](double tilt, double height, double x, double y) {
        m->generateGradientAtRelativePoint({x, y}, tilt, height, bar->gradientOpacity());
        ++previews;
    });
    auto at = [&](double x, double yUp) { return QPoint(int(std::lround(x)), int(std::lround(3 * kMaskH - yUp))); };
    const double H = 3 * kMaskH;
    // Turn the line a little: from a point on it right of the origin, up by 30 points.
    barstest::mouseMove(&control, at(300, H / 2));
    QTest::mousePress(&control, Qt::LeftButton, {}, at(300, H / 2));
    barstest::mouseDrag(&control, at(300, H / 2 + 15));
    barstest::mouseDrag(&control, at(300, H / 2 + 30));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, at(300, H / 2 + 30));
    // Widen the band by dragging the upper edge line outwards by 24 points across the line.
    const QPointF O = control.origin();
    const double e = control.relativeHeight() * H;
    const QPointF edge = control.tiltedPoint(QPointF(O.x() + 40, O.y() + e), false);
    const QPointF out = control.tiltedPoint(QPointF(O.x() + 40, O.y() + e + 24), false);
    barstest::mouseMove(&control, at(edge.x(), edge.y()));
    ASSERT_EQ(control.state(), QVGradientControlView::UpperEdge);
    QTest::mousePress(&control, Qt::LeftButton, {}, at(edge.x(), edge.y()));
    barstest::mouseDrag(&control, at(out.x(), out.y()));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, at(out.x(), out.y()));
    mainQueue.pump();
    drain();
    ASSERT_GT(previews, 0);
    EXPECT_NE(control.tilt(), 0);
    EXPECT_GT(control.relativeHeight(), 0.1);

    const QPointF o = control.relativeOrigin();
    const auto expected =
        barstest::expectedGradient(kMaskW, kMaskH, control.tilt(), control.relativeHeight(), o.x(), o.y(), 0.8);
    const auto bytes = plane(*m);  // the preview is what the mask shows
    for (std::size_t i = 0; i < bytes.size(); ++i)
        // Single-precision lanes in the mask: a value may round the other way at a tie.
        ASSERT_NEAR(bytes[i], expected[i], 1) << i % kMaskW << "," << i / kMaskW;
    // Apply commits it (code 1 to the main window, which applies).
    std::vector<int> codes;
    bar->setCallback([&](int code, double) {
        codes.push_back(code);
        if (code == QVBrushControlController::GradientApply) m->applyGradient();
    });
    QTest::mouseClick(bar->applyButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(codes, std::vector<int>{1});
    EXPECT_FALSE(m->gradientMode());
    std::vector<std::uint8_t> committed;
    runSynchronouslyOnImageProcessingQueue(
        [&] { committed.assign(m->committedData(), m->committedData() + m->planeSize()); });
    EXPECT_EQ(committed, bytes);
}
