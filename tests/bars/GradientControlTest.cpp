// The gradient control overlays: the line geometry, the hover bands, the origin, rotation and
// edge drags (with the flip past the centre), the callback after a drag, and the shown angle.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <vector>

#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "ui/bars/QVGradientControlView.h"
#include "ui/bars/QVGraduatedNDControlView.h"

// A named namespace: this file shares a unit with other tests in the unity build.
namespace gradient_control {

namespace {

constexpr int kW = 400, kH = 300;

class GradientControlTest : public ::testing::Test {
public:
    void SetUp() override {
        queue.useManualClock(true);
        host.reset(uitest::darkHost(kW, kH));
        control = new QVGraduatedNDControlView(host.get(), &queue);
        control->setGeometry(0, 0, kW, kH);
        control->setDeltaAngleForShowing(M_PI);
        control->setInvertAngleTitle(true);
        control->setCallback([this](double t, double h, double x, double y) { calls.push_back({t, h, x, y}); });
        host->show();
    }
    // A point given with y up, as the widget receives it.
    QPoint at(double x, double yUp) const { return QPoint(int(std::lround(x)), int(std::lround(kH - yUp))); }
    void hoverAt(double x, double yUp) { barstest::mouseMove(control, at(x, yUp)); }
    void drag(QPointF fromUp, QPointF toUp, int steps = 4) {
        hoverAt(fromUp.x(), fromUp.y());
        QTest::mousePress(control, Qt::LeftButton, {}, at(fromUp.x(), fromUp.y()));
        for (int i = 1; i <= steps; ++i) {
            const QPointF p = fromUp + (toUp - fromUp) * (double(i) / steps);
            barstest::mouseDrag(control, at(p.x(), p.y()));
        }
        QTest::mouseRelease(control, Qt::LeftButton, {}, at(toUp.x(), toUp.y()));
    }
    struct Call {
        double tilt, height, x, y;
    };
    qv::MainQueue queue{"gradient-test"};
    std::unique_ptr<QWidget> host;
    QVGraduatedNDControlView* control = nullptr;
    std::vector<Call> calls;
};

}  // namespace

TEST_F(GradientControlTest, ANewControlReportsItsDefaults) {
    EXPECT_EQ(control->tilt(), 0);
    EXPECT_EQ(control->relativeOrigin(), QPointF(0.5, 0.5));
    EXPECT_EQ(control->relativeHeight(), 0.1);
    control->sendCallback();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tilt, 0);
    EXPECT_EQ(calls[0].height, 0.1);
    EXPECT_EQ(calls[0].x, 0.5);
    EXPECT_EQ(calls[0].y, 0.5);
    control->setTilt(1.2);
    control->setRelativeHeight(0.3);
    control->setRelativeOrigin({0.1, 0.9});
    control->reset();
    EXPECT_EQ(control->tilt(), 0);
    EXPECT_EQ(control->relativeHeight(), 0.1);
    EXPECT_EQ(control->relativeOrigin(), QPointF(0.5, 0.5));
    // The tilt is kept within one turn, sign and all.
    control->setTilt(2 * M_PI + 0.5);
    EXPECT_NEAR(control->tilt(), 0.5, 1e-12);
    control->setTilt(-2 * M_PI - 0.5);
    EXPECT_NEAR(control->tilt(), -0.5, 1e-12);
}

// tiltedPoint: with d = p - O, (c dx + s dy + Ox, c dy - s dx + Oy); backwards uses 2 pi - tilt.
TEST_F(GradientControlTest, LineCoordinatesTurnClockwiseForAPositiveTilt) {
    control->setRelativeOrigin({0.25, 0.5});  // O = (100, 150)
    struct Case {
        double tilt;
        QPointF line, view;
    } cases[] = {
        {0, {130, 150}, {130, 150}},
        {M_PI / 2, {130, 150}, {100, 120}},  // a quarter turn clockwise: along +x becomes down
        {M_PI / 6, {110, 150}, {100 + 10 * std::cos(M_PI / 6), 150 - 10 * std::sin(M_PI / 6)}},
        {-M_PI / 4, {100, 160}, {100 - 10 * std::sin(M_PI / 4), 150 + 10 * std::cos(M_PI / 4)}},
    };
    for (const Case& c : cases) {
        control->setTilt(c.tilt);
        const QPointF v = control->tiltedPoint(c.line, false);
        EXPECT_NEAR(v.x(), c.view.x(), 1e-9) << c.tilt;
        EXPECT_NEAR(v.y(), c.view.y(), 1e-9) << c.tilt;
        const QPointF back = control->tiltedPoint(v, true);
        EXPECT_NEAR(back.x(), c.line.x(), 1e-9);
        EXPECT_NEAR(back.y(), c.line.y(), 1e-9);
    }
}

// O = (200, 150), edge lines 30 points above and below.
TEST_F(GradientControlTest, HoverBands) {
    struct Case {
        double x, y;
        int state;
        Qt::CursorShape cursor;
    } cases[] = {
        {200, 150, QVGradientControlView::Centre, Qt::OpenHandCursor},
        {213, 138, QVGradientControlView::Centre, Qt::OpenHandCursor},
        {240, 160, QVGradientControlView::Rotate, Qt::BitmapCursor},   // on the line, away from the handle
        {20, 140, QVGradientControlView::Rotate, Qt::BitmapCursor},
        {300, 185, QVGradientControlView::UpperEdge, Qt::OpenHandCursor},
        {50, 116, QVGradientControlView::LowerEdge, Qt::OpenHandCursor},
        {300, 230, QVGradientControlView::None, Qt::ArrowCursor},
        {200, 166, QVGradientControlView::UpperEdge, Qt::OpenHandCursor},  // 16 off the line: the edge band
    };
    for (const Case& c : cases) {
        hoverAt(c.x, c.y);
        EXPECT_EQ(control->state(), c.state) << c.x << "," << c.y;
        EXPECT_EQ(control->cursor().shape(), c.cursor) << c.x << "," << c.y;
    }
    // The rotation cursor's angle: 2 pi - (-rotation + atan2(dx, dy)) + pi / 4.
    EXPECT_NEAR(control->tiltCursorAngle({300, 150}), 2 * M_PI - M_PI / 2 + M_PI / 4, 1e-12);
    control->setFrameCenterRotation(90);
    EXPECT_NEAR(control->tiltCursorAngle({300, 150}), 2 * M_PI - (-M_PI / 2 + M_PI / 2) + M_PI / 4, 1e-12);
    control->setFrameCenterRotation(0);
    // With the line turned a quarter, the bands turn with it.
    control->setTilt(M_PI / 2);
    hoverAt(200, 60);  // on the centre line, 90 from the origin
    EXPECT_EQ(control->state(), QVGradientControlView::Rotate);
    hoverAt(230, 150);  // 30 across the line, to the right: the line's "up" is the view's +x now
    EXPECT_EQ(control->state(), QVGradientControlView::UpperEdge);
    hoverAt(170, 150);
    EXPECT_EQ(control->state(), QVGradientControlView::LowerEdge);
}

TEST_F(GradientControlTest, EdgeDragMovesHalfAndWidensHalf) {
    const double lowerBefore = 150 - 0.1 * kH;  // 120
    drag({300, 180}, {300, 200});                 // the upper line up by 20
    EXPECT_NEAR(control->relativeOrigin().y() * kH, 160, 1e-9);  // the origin up by 10
    EXPECT_NEAR(control->relativeHeight() * kH, 40, 1e-9);       // the band 10 wider each side
    EXPECT_NEAR(control->relativeOrigin().y() * kH - control->relativeHeight() * kH, lowerBefore, 1e-9);
    EXPECT_EQ(control->tilt(), 0);
    // The callback comes on the next turn of the main queue, once a drag event.
    EXPECT_TRUE(calls.empty());
    queue.pump();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_NEAR(calls.back().height, 40.0 / kH, 1e-9);
    EXPECT_NEAR(calls.back().y, 160.0 / kH, 1e-9);

    // The lower line: the upper one stays.
    calls.clear();
    const double upper = control->relativeOrigin().y() * kH + control->relativeHeight() * kH;  // 200
    drag({300, 120}, {300, 100});
    EXPECT_NEAR(control->relativeOrigin().y() * kH + control->relativeHeight() * kH, upper, 1e-9);
    EXPECT_NEAR(control->relativeOrigin().y() * kH - control->relativeHeight() * kH, 100, 1e-9);
}

TEST_F(GradientControlTest, DraggingAnEdgePastTheCentreFlipsTheGradient) {
    drag({300, 180}, {300, 100}, 8);  // the upper line down past the lower one
    EXPECT_NEAR(control->tilt(), M_PI, 1e-9);
    EXPECT_GT(control->relativeHeight(), 0);
    // The lower line stayed at 120; the dragged one is at 100: the band spans 100 .. 120.
    EXPECT_NEAR(control->relativeHeight() * kH, 10, 1e-9);
    EXPECT_NEAR(control->relativeOrigin().y() * kH, 110, 1e-9);
}

TEST_F(GradientControlTest, TheOriginStopsAtTheEdgeAndTheHandStaysOnIt) {
    hoverAt(200, 150);
    QTest::mousePress(control, Qt::LeftButton, {}, at(200, 150));
    barstest::mouseDrag(control, at(300, 150));
    EXPECT_NEAR(control->relativeOrigin().x(), 0.75, 1e-9);
    barstest::mouseDrag(control, at(450, 150));  // 50 beyond the right edge (the widget gets it anyway)
    EXPECT_EQ(control->relativeOrigin().x(), 1.0);
    barstest::mouseDrag(control, at(430, 150));  // back 20: still beyond where the hand left the edge
    EXPECT_EQ(control->relativeOrigin().x(), 1.0);
    barstest::mouseDrag(control, at(380, 150));  // 20 inside the edge
    EXPECT_NEAR(control->relativeOrigin().x(), 380.0 / kW, 1e-9);
    QTest::mouseRelease(control, Qt::LeftButton, {}, at(380, 150));
    EXPECT_EQ(control->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(GradientControlTest, DraggingTheLineTurnsIt) {
    // From a point right of the origin on the line to one straight above it: a = atan2(dx, dy)
    // goes from pi/2 to 0, so the tilt falls by pi/2 (the line turns counter-clockwise).
    drag({300, 150}, {200, 250}, 10);
    EXPECT_NEAR(control->tilt(), -M_PI / 2, 1e-9);
    EXPECT_EQ(control->relativeOrigin(), QPointF(0.5, 0.5));
}

TEST_F(GradientControlTest, WithoutInteractionNothingHappens) {
    control->setUserInteractionEnabled(false);
    control->setCursor(Qt::CrossCursor);
    hoverAt(300, 180);
    EXPECT_EQ(control->cursor().shape(), Qt::CrossCursor);
    drag({300, 180}, {300, 200});
    queue.pump();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(control->relativeHeight(), 0.1);
    // Cursors switched off: the pointer is not read either.
    control->setUserInteractionEnabled(true);
    control->setCursorDisabled(true);
    hoverAt(200, 150);
    EXPECT_EQ(control->state(), QVGradientControlView::None);
    EXPECT_EQ(control->cursor().shape(), Qt::CrossCursor);
    // Scrolling over the control ends there.
    QWheelEvent wheel(QPointF(10, 10), control->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
}

TEST_F(GradientControlTest, ShownAngle) {
    struct Case {
        double tilt, delta;
        bool onlyAboveZero, invert;
        int title;
    } cases[] = {
        {0, M_PI, true, true, 180},            // the mask tool at tilt 0
        {M_PI / 2, M_PI, true, true, 270},     // -90 + 180 = 90 shown, inverted 270
        {-M_PI / 4, M_PI, true, true, 135},    // 45 + 180 = 225, inverted 135
        {-M_PI / 6, 0, false, false, 30},      // the neutral-density display: minus its tilt
        {M_PI / 6, 0, false, false, -30},
        {M_PI / 6, 0, true, false, 330},
    };
    for (const Case& c : cases) {
        control->setTilt(c.tilt);
        control->setDeltaAngleForShowing(c.delta);
        control->setAngleOnlyAboveZero(c.onlyAboveZero);
        control->setInvertAngleTitle(c.invert);
        EXPECT_EQ(control->angleTitle(), c.title) << c.tilt;
    }
    control->setAngleOnlyAboveZero(false);
    control->setTilt(-0.5);
    EXPECT_FALSE(control->arcClockwise());
    control->setTilt(0.5);
    EXPECT_TRUE(control->arcClockwise());
}

// The neutral-density effect's display: shift sets the origin, a tilt with the origin update.
TEST_F(GradientControlTest, NeutralDensityDisplay) {
    control->setAngleOnlyAboveZero(false);
    control->setShift(0.25);
    EXPECT_EQ(control->relativeOrigin(), QPointF(0.5, 0.75));
    control->setRelativeOrigin({0.2, 0.2});
    control->setTilt(-M_PI / 6, true);
    EXPECT_EQ(control->relativeOrigin(), QPointF(0.5, 0.75));
    control->setTilt(0.3, false);
    control->setRelativeOrigin({0.2, 0.2});
    control->setTilt(0.4);
    EXPECT_EQ(control->relativeOrigin(), QPointF(0.2, 0.2));
}

TEST_F(GradientControlTest, Grabs) {
    host->setStyleSheet("background-color: rgb(90, 96, 104);");
    control->setTilt(-0.35);
    control->setRelativeHeight(0.15);
    control->setRelativeOrigin({0.45, 0.55});
    uitest::saveGrab(*host, "gradient_mask_tool");
    control->setDeltaAngleForShowing(0);
    control->setInvertAngleTitle(false);
    control->setAngleOnlyAboveZero(false);
    control->setUserInteractionEnabled(false);
    control->setShift(0.3);
    control->setTilt(-M_PI / 9, true);
    control->setRelativeHeight(0.25);
    uitest::saveGrab(*host, "gradient_neutral_density");
}

}  // namespace gradient_control
