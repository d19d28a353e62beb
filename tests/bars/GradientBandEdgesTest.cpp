// The gradient control's hover bands at their edges, the pointer moved over the real control:
// the centre handle and the line's band reach strictly less than 15 points, and so do the bands
// of the two edge lines 30 points (a tenth of the 300-point height) either side; 15 points from
// the line is in neither band, left of the origin as right of it. Points are given with y up, as the control reads them.

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <memory>

#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "ui/bars/QVGradientControlView.h"
#include "ui/bars/QVGraduatedNDControlView.h"

// A named namespace: this file shares a unit with other tests in the unity build.
namespace gradient_band {

namespace {

constexpr int kW = 400, kH = 300;

TEST(GradientBandEdges, ThePixelEachSideOfEveryBand) {
    qv::MainQueue queue{"gradient-edges"};
    queue.useManualClock(true);
    std::unique_ptr<QWidget> host(uitest::darkHost(kW, kH));
    auto* control = new QVGraduatedNDControlView(host.get(), &queue);
    control->setGeometry(0, 0, kW, kH);
    host->show();
    using S = QVGradientControlView;
    // The origin at the middle (200, 150), the line level, the edges at 120 and 180.
    const struct {
        int x, yUp, state;
    } cases[] = {
        {214, 150, S::Centre}, {215, 150, S::Rotate}, {186, 150, S::Centre}, {185, 150, S::Rotate},
        {200, 164, S::Centre}, {200, 136, S::Centre},
        // Right and left of the origin alike.
        {300, 164, S::Rotate}, {300, 165, S::None}, {300, 166, S::UpperEdge},
        {300, 194, S::UpperEdge}, {300, 195, S::None},
        {300, 136, S::Rotate}, {300, 135, S::None}, {300, 134, S::LowerEdge},
        {300, 106, S::LowerEdge}, {300, 105, S::None},
        {100, 164, S::Rotate}, {100, 165, S::None}, {100, 166, S::UpperEdge},
        {100, 194, S::UpperEdge}, {100, 195, S::None},
        {100, 136, S::Rotate}, {100, 135, S::None}, {100, 134, S::LowerEdge},
        {100, 106, S::LowerEdge}, {100, 105, S::None},
    };
    for (const auto& c : cases) {
        barstest::mouseMove(control, QPoint(c.x, kH - c.yUp));
        EXPECT_EQ(control->state(), c.state) << "(" << c.x << ", " << c.yUp << ")";
    }
    barstest::mouseMove(control, QPoint(300, kH - 166));
    uitest::saveGrab(*host, "gradient-upper-band-edge", "edges");
}

}  // namespace

}  // namespace gradient_band
