// The slider's hit areas at their edges, pressed with the mouse as a person does: the thumb
// widened by one point on every side, the track over the view's whole height with nothing added
// sideways, and the snap to either end of the track for a press within 2 % of it. Each boundary
// is pressed on the pixel just inside and the pixel just outside; a rectangle's far edge is the
// first pixel beyond it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <memory>

#include "UiTestSupport.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderThumbView.h"
#include "ui/controls/QVSliderView.h"

namespace {

// The slider's frames when it is 240 wide: the track at x 75, 120 wide (pixels 75 to 194), its work
// frame at x 76, 118 wide; the value -100 to 100; at 0 the thumb, 11 wide, lies at
// round(0.5 x 118 + 76 - 5) = 130 (pixels 130 to 140), so its hit area covers pixels 129 to 141.
constexpr int kTrackX = 75, kTrackW = 120, kWorkX = 76, kWorkW = 118, kThumbX = 130, kThumbW = 11;

double trackValue(int x) { return -100 + 200 * std::floor(double(x - kWorkX)) / kWorkW; }

class SliderHitEdges : public ::testing::Test {
public:
    void SetUp() override {
        host.reset(uitest::darkHost(260, 40));
        slider = new QVSlider(host.get());
        slider->move(10, 8);
        slider->resize(240, slider->height());
        view = slider->sliderView();
        host->show();
        view->layoutIfNeeded();
    }
    std::unique_ptr<QWidget> host;
    QVSlider* slider = nullptr;
    QVSliderView* view = nullptr;
};

TEST_F(SliderHitEdges, ThePixelEachSideOfTheThumbAndOfTheTrack) {
    slider->setValue(0);
    ASSERT_EQ(view->thumbFrame(), QRectF(kThumbX, view->thumbFrame().y(), kThumbW, view->thumbFrame().height()));
    enum Hit { Thumb, Track, Nothing };
    const struct {
        int x;
        Hit hit;
        double value;  // after the press
    } cases[] = {
        // The thumb's hit area, one point wider than its 11 pixels each side.
        {kThumbX - 1, Thumb, 0},
        {kThumbX - 2, Track, trackValue(kThumbX - 2)},
        {kThumbX + kThumbW, Thumb, 0},
        {kThumbX + kThumbW + 1, Track, trackValue(kThumbX + kThumbW + 1)},
        // The track's own pixels, the first and the last; beyond them nothing is hit.
        {kTrackX, Track, -100},
        {kTrackX - 1, Nothing, 0},
        {kTrackX + kTrackW - 1, Track, 100},
        {kTrackX + kTrackW, Nothing, 0},
        // Within 2 % of either end of the work frame the press snaps to it: 2 / 118 < 0.02 < 3 / 118
        // and 115 / 118 < 0.98 < 116 / 118.
        {kWorkX + 2, Track, -100},
        {kWorkX + 3, Track, trackValue(kWorkX + 3)},
        {kWorkX + 115, Track, trackValue(kWorkX + 115)},
        {kWorkX + 116, Track, 100},
    };
    for (const auto& c : cases) {
        slider->setValue(0);
        view->thumbView()->setHighlighted(false);
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(c.x, 12));
        EXPECT_NEAR(slider->value(), c.value, 1e-9) << "x " << c.x;
        // A press on either part holds the thumb; on the thumb itself the state is 1.
        EXPECT_EQ(view->thumbView()->highlighted(), c.hit != Nothing) << "x " << c.x;
        if (c.hit == Thumb) {
            EXPECT_EQ(view->state(), 1) << "x " << c.x;
        }
        if (c.hit == Track) {
            EXPECT_EQ(view->state(), 2) << "x " << c.x;
        }
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(c.x, 12));
    }
    slider->setValue(0);
    uitest::saveGrab(*host, "slider-hit-edges", "edges");
}

// The track takes presses over the view's whole height: its top row and its bottom row.
TEST_F(SliderHitEdges, TheTrackTakesTheTopAndBottomRowsOfTheView) {
    for (int y : {0, view->height() - 1}) {
        slider->setValue(0);
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(kWorkX + 30, y));
        EXPECT_NEAR(slider->value(), trackValue(kWorkX + 30), 1e-9) << "y " << y;
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(kWorkX + 30, y));
    }
}

// The key steps (a fortieth of the range, 5) stop at the low end as at the high one.
TEST_F(SliderHitEdges, TheMinusKeyStopsAtTheLowEnd) {
    const struct {
        double from, to;
    } cases[] = {{-94, -99}, {-96, -100}, {-100, -100}};
    for (const auto& c : cases) {
        slider->setValue(c.from);
        QTest::keyClick(view, Qt::Key_Minus);
        EXPECT_DOUBLE_EQ(slider->value(), c.to) << c.from;
    }
}

}  // namespace
