// The slider: value mapping, value texts, gestures with the order of their notifications and
// actions, typed entry, fine tuning, layout, drawing, and the binding to an effect parameter.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>

#include "UiTestSupport.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"
#include "layergroups/QVStructureGroup/QVStructureGroup.h"
#include "ui/controls/QVParameterSliderBinding.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderBodyView.h"
#include "ui/controls/QVSliderColorView.h"
#include "ui/controls/QVSliderGradeView.h"
#include "ui/controls/QVSliderThumbView.h"
#include "ui/controls/QVSliderView.h"
#include "ui/controls/QVVertCenteredTextFieldCell.h"

// A named namespace: this file shares a unit with other tests in the unity build.
namespace slider_cases {

namespace {

// The starting frames of the slider view: track at x 75, 120 wide, so its work frame is x 76,
// 118 wide; thumb 11 wide; value field at x 203 (75 + 120 + 8).
constexpr double kWorkX = 76, kWorkW = 118;
// The width is odd, so half of it is 5.5 and cannot be a whole offset. That is why thumbXFor
// rounds the half down or up depending on the value.
constexpr int kThumbW = 11;

// Records notifications as their state digits and actions as "A", in the order they happen.
struct Recorder : QObject {
    // Declared before the observer, so it is destroyed after it and a callback cannot append to a
    // dead string.
    std::string log;
    qv::ScopedObserver observer;
    // Besides listening, this takes over the slider's target, so a test that sets its own target
    // no longer gets an "A" for each action.
    explicit Recorder(QVSlider* slider) {
        observer = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVSliderDidChangeStateNotification,
                                      static_cast<const void*>(slider), [this](const qv::Notification& n) {
                                          // The state is looked up as an 8-bit integer and comes
                                          // back as a pointer. A notice without such a value
                                          // leaves a "?" in the log, which makes the string
                                          // comparison fail visibly.
                                          const auto* v = n.value<std::int8_t>("value");
                                          log += v ? std::to_string(*v) : "?";
                                      });
        // Notices and actions go into the same string, so their relative order is tested too:
        // "1A4A0" is state 1, an action, state 4, an action, then state 0 with no action after it.
        slider->setTarget(this, [this](QVSlider*) { log += "A"; });
    }
};

// Where a number's text begins in the value label: centred, or at the label's left edge.
int numberLeft(QVSliderView* view, const QString& number) {
    const QVVertCenteredTextFieldCell* label = view->disabledValueLabel();
    const double width = QFontMetricsF(label->font()).horizontalAdvance(number);
    // Centring is the one alignment treated apart. Anything else returns the label's own x, so do
    // not use this for right-aligned text.
    const bool centred = label->alignment() & Qt::AlignHCenter;
    return label->x() + static_cast<int>(std::round(centred ? (label->width() - width) / 2 : 0));
}

// A double click as widgets receive it: press, release, double-click press, release.
void doubleClick(QWidget* w, QPoint p) {
    // A full single click comes first, so the log of a double click on the thumb starts with that
    // click's own "1A4A0" before the double-click part.
    QTest::mouseClick(w, Qt::LeftButton, {}, p);
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // The release names the left button as its cause but reports no buttons held, as they stand
    // once it is up.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Builds a shown slider in a dark host and drives its inner view with synthetic events. Members
// are public because the gesture lambdas reach them through a SliderTest&, and C++ refuses a
// derived test class protected access through a reference to its base.
class SliderTest : public ::testing::Test {
public:
    // Also called by hand inside loops, to give each case a fresh slider in its starting state. It
    // must therefore rebuild everything it sets, with no reliance on running once.
    void SetUp() override {
        // Resetting the host deletes the previous host and the slider inside it, so slider and
        // view pointers from before this call are dead until they are set again below.
        host.reset(uitest::darkHost(260, 40));
        slider = new QVSlider(host.get());
        slider->move(10, 8);
        // At 240 points wide the view has the width that the layout and fine-tuning numbers in the
        // tests are worked out from.
        slider->resize(240, slider->height());
        // Mouse positions in the tests are in this view's coordinates. Pixels in a grab of the
        // host need the slider's position, (10, 8), added.
        view = slider->sliderView();
        host->show();
        view->layoutIfNeeded();
        // Fine tuning holds the cursor at the point where the gesture began.
        view->setCursorControl({[this] { return cursorAt; }, [](QPoint) {}, [] {}, [] {}});
        // Made last, so the log starts empty whatever the steps above may have sent.
        recorder = std::make_unique<Recorder>(slider);
    }
    // Truncates to a whole pixel: the starting thumb at x 130 has its centre at 135.5, so the
    // press lands on 135. Call it again after a value change, since the thumb has moved by then.
    QPoint thumbCentre() const {
        const QRectF f = view->thumbFrame();
        return QPoint(static_cast<int>(f.x() + f.width() / 2), 12);
    }
    // The thumb's x for a value, from the placement rule (centre on the work frame).
    static double thumbXFor(double n) {
        // Up to and including the middle the half width is rounded down to 5, above it up to 6.
        // This gives x 71 for 0, 130 for 0.5 and 188 for 1.
        const double h = n > 0.5 ? std::ceil(kThumbW * 0.5) : std::floor(kThumbW * 0.5);
        return std::round(n * kWorkW + kWorkX - h);
    }

    // Owns the slider and its view through Qt's parent relation; the two raw pointers below only
    // borrow them.
    std::unique_ptr<QWidget> host;
    QVSlider* slider = nullptr;
    QVSliderView* view = nullptr;
    // Declared after the host, so it is destroyed first and stops observing while the slider still
    // exists.
    std::unique_ptr<Recorder> recorder;
    // The global position reported to the view as the cursor's. It is read afresh at each call, so
    // a fine-tuning test must set it before it presses. Requests to move the cursor are dropped,
    // so the real one stays put.
    QPoint cursorAt;
};

TEST_F(SliderTest, NewSliderDefaults) {
    EXPECT_EQ(slider->minValue(), -100);
    EXPECT_EQ(slider->maxValue(), 100);
    EXPECT_EQ(slider->defaultValue(), 0);
    EXPECT_TRUE(slider->enabled());
    EXPECT_TRUE(slider->showsPlusSign());
    EXPECT_FALSE(slider->showGrade());
    EXPECT_FALSE(slider->showsNotch());          // the wrapper's flag is not set yet...
    EXPECT_TRUE(view->bodyView()->showsNotch());  // ...but the view switched the notch on when it loaded
    EXPECT_EQ(view->state(), 0);
    EXPECT_EQ(view->thumbFrame().x(), thumbXFor(0.5));
}

// With the range 0..100, a default of 50 normalises to 0.5 and earns the notch; a default of 0
// normalises to 0 and loses it.
TEST_F(SliderTest, DefaultValueShowsTheNotchOnlyAtTheMiddle) {
    slider->setMinValue(0);
    slider->setMaxValue(100);
    slider->setDefaultValue(50);
    EXPECT_TRUE(view->bodyView()->showsNotch());
    slider->setDefaultValue(0);
    EXPECT_FALSE(view->bodyView()->showsNotch());
}

// A change below a ten-thousandth of the range is dropped, a larger one is limited to the range,
// and a NaN is dropped altogether. Infinity is not treated like NaN: it is limited to the maximum.
TEST_F(SliderTest, SetValueLimitsIgnoresTinyChangesAndNaN) {
    struct Case {
        double start, set, expected;
    };
    // Threshold is 200 / 10000 = 0.02 in the range -100..100.
    const Case cases[] = {{50, 50.01, 50}, {50, 50.03, 50.03}, {0, 250, 100}, {0, -1e9, -100},
                          {20, std::nan(""), 20}, {20, INFINITY, 100}};
    for (const Case& c : cases) {
        // Each case sets its own start, so the threshold is measured from a known value and not
        // from what the previous case left.
        slider->setValue(c.start);
        slider->setValue(c.set);
        EXPECT_DOUBLE_EQ(slider->value(), c.expected) << c.start << " -> " << c.set;
    }
    // The two ends check the normalised value as well: -100 reads as 0 with the thumb at 71, and
    // 100 reads as 1 with the thumb at 188.
    slider->setValue(-100);
    EXPECT_EQ(view->thumbFrame().x(), thumbXFor(0));
    EXPECT_EQ(view->sliderValue(), 0);
    slider->setValue(100);
    EXPECT_EQ(view->thumbFrame().x(), thumbXFor(1));
    EXPECT_EQ(view->sliderValue(), 1);
    EXPECT_EQ(recorder->log, "");  // programmatic changes post nothing and send nothing
}

// With minimum and maximum both 5, normalising would divide zero by zero. The rule is that such a
// range counts as position 0, so the thumb sits at 71 and 7 is limited to 5.
TEST_F(SliderTest, EmptyRangePutsTheThumbAtTheStart) {
    slider->setMinValue(5);
    slider->setMaxValue(5);
    slider->setValue(7);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(view->thumbFrame().x(), thumbXFor(0));
}

// The thumb is placed when the value changes, not when the range does. At 50 in -100..100 it is at
// 159; in -100..200 the same value would belong at 130, yet it stays.
TEST_F(SliderTest, RangeChangeAloneDoesNotMoveTheThumb) {
    slider->setValue(50);
    const double x = view->thumbFrame().x();
    slider->setMaxValue(200);
    EXPECT_EQ(view->thumbFrame().x(), x);
    // The threshold grows with the range, to 0.03 here, so a change of 0.01 is dropped and cannot
    // trigger the overdue placement.
    slider->setValue(50.01);  // within 300 / 10000 of the value
    EXPECT_EQ(view->thumbFrame().x(), x);
}

// One value yields three texts: the sign in its own label, the shown number, and the text offered
// for editing. In whole-number format the shown number has no minus, while the edit text carries
// it.
TEST_F(SliderTest, ValueTexts) {
    struct Case {
        std::int64_t format;
        float value;
        const char *sign, *label, *edit;
    };
    // The sign follows the value before rounding, so 0.3 shows "+" beside "0" while an exact 0 has
    // no sign. Quarter steps round first: -0.6 * 4 = -2.4, which rounds to -2 and gives -0.50.
    const Case cases[] = {{0, -12.6f, "-", "13", "-13"}, {0, 0.3f, "+", "0", "0"}, {0, 0, "", "0", "0"},
                          {0, 42, "+", "42", "42"},     {1, -0.6f, nullptr, "-0.50", "-0.50"},
                          {1, 2, nullptr, "+2.00", "2.00"}};
    for (const Case& c : cases) {
        view->setValueFormat(c.format);
        view->setLabelValue(c.value);
        // A null sign marks the quarter-step cases, where the separate sign label is out of use
        // and its text is left unchecked.
        if (c.sign) {
            EXPECT_EQ(view->signValueLabel()->text(), c.sign) << c.value;
        }
        EXPECT_EQ(view->disabledValueLabel()->text(), c.label) << c.value;
        EXPECT_EQ(view->editFieldText(), c.edit) << c.value;
    }
    EXPECT_TRUE(view->signValueLabel()->isHidden());  // quarter steps show the sign in the value
}

// Clicks at 77 and 193 give 1 / 118 = 0.008 and 117 / 118 = 0.992, both inside the snapping
// margins. 165 gives 89 / 118, a value of about 50.85: a click keeps the fraction that a thumb
// drag drops.
TEST_F(SliderTest, TrackClicksSnapNearTheEndsAndFloorElsewhere) {
    struct Case {
        int x;
        double expected;
    };
    // n = floor(x - 76) / 118; below 0.02 it is 0, above 0.98 it is 1.
    const Case cases[] = {{77, -100}, {193, 100}, {165, -100 + 200 * (89.0 / 118)}, {100, -100 + 200 * (24.0 / 118)}};
    for (const Case& c : cases) {
        // Back to the middle before each click, so that none of them starts on the value it is
        // about to set.
        slider->setValue(0);
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(c.x, 12));
        EXPECT_NEAR(slider->value(), c.expected, 1e-9) << c.x;
    }
}

// Pins down the protocol that observers of the slider rely on. A gesture that changes nothing
// about the end value can still alter this order, so compare these strings after touching the
// event handling.
TEST_F(SliderTest, GestureSequences) {
    // Each gesture's notifications (state digits) and actions (A), in the order observers see them.
    struct Case {
        const char* name;
        std::function<void(SliderTest&)> gesture;
        const char* expected;
    };
    // Evaluated when the gesture runs, so a case that sets a value first still finds the thumb
    // where it now is.
    auto thumb = [](SliderTest& t) { return t.thumbCentre(); };
    const Case cases[] = {
        {"thumb click", [&](SliderTest& t) { QTest::mouseClick(t.view, Qt::LeftButton, {}, thumb(t)); }, "1A4A0"},
        {"thumb drag",
         [&](SliderTest& t) {
             const QPoint p = thumb(t);
             // The press gives "1A", the first move "2A", the two later moves "3A" each, and the
             // release "4A0".
             QTest::mousePress(t.view, Qt::LeftButton, {}, p);
             for (int dx : {4, 8, 12}) QTest::mouseMove(t.view, p + QPoint(dx, 0));
             QTest::mouseRelease(t.view, Qt::LeftButton, {}, p + QPoint(12, 0));
         },
         "1A2A3A3A4A0"},
        {"track click", [](SliderTest& t) { QTest::mouseClick(t.view, Qt::LeftButton, {}, QPoint(165, 12)); }, "2A4A0"},
        {"track click at the value, then drag",
         [](SliderTest& t) {
             // Puts the value exactly where the click at 165 would set it, so the press brings no
             // change and the log has no leading "2A". The move then starts directly with 3.
             t.slider->setValue(-100 + 200 * (89.0 / 118));
             // Below the thumb but within the track's full-height hit area.
             QTest::mousePress(t.view, Qt::LeftButton, {}, QPoint(165, 23));
             QTest::mouseMove(t.view, QPoint(170, 23));
             QTest::mouseRelease(t.view, Qt::LeftButton, {}, QPoint(170, 23));
         },
         "3A4A0"},
        {"key + once",
         [](SliderTest& t) {
             QTest::keyPress(t.view, Qt::Key_Plus);
             QTest::keyRelease(t.view, Qt::Key_Plus);
         },
         "2A34A0"},
        {"key = held",
         [](SliderTest& t) {
             // Built by hand because a held key needs the auto-repeat flag, which is false on this
             // first press and true on the pairs that follow.
             QKeyEvent first(QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, "=");
             QApplication::sendEvent(t.view, &first);
             for (int i = 0; i < 2; ++i) {
                 // A held key arrives as release and press pairs marked as repeats. The repeated
                 // release must not end the gesture: both pairs add just "3A", and the real
                 // release at the end adds "34A0".
                 QKeyEvent up(QEvent::KeyRelease, Qt::Key_Equal, Qt::NoModifier, "=", true);
                 QApplication::sendEvent(t.view, &up);
                 QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, "=", true);
                 QApplication::sendEvent(t.view, &repeat);
             }
             QTest::keyRelease(t.view, Qt::Key_Equal);
         },
         "2A3A3A34A0"},
        {"double-click on the thumb away from the default",
         [&](SliderTest& t) {
             // Moved off the default of 0 first, since a reset from the default has nothing to
             // change and gives a different log, as the last case shows.
             t.slider->setValue(30);
             doubleClick(t.view, thumb(t));
         },
         "1A4A01A2A4A4A0"},
        {"double-click on the title away from the default",
         [](SliderTest& t) {
             t.slider->setValue(30);
             // The point (20, 12) lies on the title, which spans x 0 to 70, so no thumb or track
             // press mixes its own notices into the log.
             doubleClick(t.view, QPoint(20, 12));
         },
         "2A4A4A0"},
        {"double-click on the title at the default",
         [](SliderTest& t) { doubleClick(t.view, QPoint(20, 12)); }, "A"},
    };
    for (const Case& c : cases) {
        // Without a fresh fixture the value and the log of one gesture would leak into the next.
        SetUp();
        c.gesture(*this);
        EXPECT_EQ(recorder->log, c.expected) << c.name;
        // Whatever path a gesture takes, the view must be back in state 0 at its end, or the next
        // press would start from a half-finished one.
        EXPECT_EQ(view->state(), 0) << c.name;
    }
}

// Both places that accept a double click are tried, with a value on each side of the default so
// the reset is seen to work in both directions.
TEST_F(SliderTest, DoubleClickResetsToTheDefault) {
    slider->setValue(30);
    doubleClick(view, thumbCentre());
    EXPECT_EQ(slider->value(), 0);
    slider->setValue(-40);
    doubleClick(view, QPoint(20, 12));
    EXPECT_EQ(slider->value(), 0);
}

// The thumb moves by the pointer's distance from the press, not to the pointer itself, so a press
// off its exact centre causes no jump.
TEST_F(SliderTest, DragFollowsThePointerAndReachesBothEnds) {
    const QPoint p = thumbCentre();
    const double x0 = view->thumbFrame().x();
    slider->setSlidingCursor(QCursor(Qt::ClosedHandCursor));
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);  // while the thumb is held
    QTest::mouseMove(view, p + QPoint(10, 0));
    // From 130 to 140: the view moves the thumb first, and the value is then read back from its
    // new centre.
    EXPECT_EQ(view->thumbFrame().x(), x0 + 10);
    EXPECT_EQ(slider->value(), 17);  // by hand: centre 145.5, (145.5 - 76) / 118 of 200 from -100
    // Whole numbers truncate toward zero: the thumb's centre read back as a position.
    const double raw = -100 + 200 * ((x0 + 10 + kThumbW / 2.0 - kWorkX) / kWorkW);
    // Here raw is about 17.8 and becomes 17. Truncation works toward zero on both sides, so -17.8
    // would become -17 and not -18.
    EXPECT_EQ(slider->value(), std::trunc(raw));
    // Far past the right end the thumb is held at 188, its place for position 1.
    QTest::mouseMove(view, p + QPoint(400, 0));
    EXPECT_EQ(slider->value(), 100);
    // The pointer went past the end: the thumb stays until the pointer comes back to where the
    // end of the travel was reached (10 + (188 - 140) = 58 points from the press), then follows.
    QTest::mouseMove(view, p + QPoint(399, 0));
    EXPECT_EQ(slider->value(), 100);
    QTest::mouseMove(view, p + QPoint(57, 0));
    // One point short of the turning point, so the thumb is one point short of its end, at 187.
    EXPECT_EQ(view->thumbFrame().x(), kWorkX + kWorkW - 6 - 1);
    // The centre 192.5 gives 116.5 / 118 of the range, about 97.46, which truncates to 97.
    EXPECT_EQ(slider->value(), std::trunc(-100 + 200 * ((kWorkX + kWorkW - 7 + 5.5 - kWorkX) / kWorkW)));
    QTest::mouseMove(view, p + QPoint(-500, 0));
    EXPECT_EQ(slider->value(), -100);
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(-500, 0));
}

// Quarter steps round to the nearest, unlike whole numbers, which truncate during a drag.
TEST_F(SliderTest, QuarterStepDragRoundsToTheNearestQuarter) {
    slider->setValueFormat(1);
    slider->setMinValue(0);
    slider->setMaxValue(5);
    // The value is already 0 while the thumb still stands at the middle of the old range, so
    // setting 0 at once would be dropped as no change. 0.01 is above the threshold of 5 / 10000
    // and gets through.
    slider->setValue(0.01);  // a value change from 0 moves the thumb to the start
    slider->setValue(0);
    const QPoint p = thumbCentre();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    QTest::mouseMove(view, p + QPoint(31, 0));
    // A drag of 31 points from 71 puts the thumb at 102, so raw is 5 * 31.5 / 118, about 1.33;
    // times 4 is 5.34, which rounds to 5 and gives 1.25.
    const double raw = 5 * ((view->thumbFrame().x() + kThumbW / 2.0 - kWorkX) / kWorkW);
    EXPECT_DOUBLE_EQ(slider->value(), std::round(raw * 4) / 4);
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(31, 0));
}

// The range of 200 gives steps of 5, so three presses reach 15 and one back gives 10.
TEST_F(SliderTest, KeyStepsAreAFortiethOfTheRange) {
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(view, Qt::Key_Equal);
    }
    EXPECT_EQ(slider->value(), 15);
    QTest::keyClick(view, Qt::Key_Minus);
    EXPECT_EQ(slider->value(), 10);
    slider->setValue(100);
    // Drops what the key clicks above logged, so the comparison covers the next key alone.
    recorder->log.clear();
    QTest::keyClick(view, Qt::Key_Plus);  // at the maximum the value stays, the sequence runs
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(recorder->log, "2A34A0");
    recorder->log.clear();
    // Disabled, the keys neither step nor notify; the sequence seen at the maximum does not run
    // either.
    slider->setEnabled(false);
    QTest::keyClick(view, Qt::Key_Minus);
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(recorder->log, "");
}

TEST_F(SliderTest, KeysTheSliderDoesNotTakeGoOnToItsWindow) {
    // Counts the key presses that reach the host. Qt offers a key that a widget ignores to its
    // parents in turn, so a count of 1 means the slider let it go.
    struct KeyCounter : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++presses;
            // False lets the event continue, so counting does not alter what is being tested.
            return false;
        }
    } counter;
    host->installEventFilter(&counter);
    struct Case {
        Qt::Key key;
        bool enabled;
        bool passedOn;
    };
    // A stepping key is the slider's own only while it is enabled; any other key always goes on.
    const Case cases[] = {{Qt::Key_Plus, true, false}, {Qt::Key_Plus, false, true},
                          {Qt::Key_Minus, false, true}, {Qt::Key_A, true, true}};
    for (const Case& c : cases) {
        slider->setEnabled(c.enabled);
        // Only presses are counted, and a key click sends one, so after this reset the count is 0
        // or 1.
        counter.presses = 0;
        QTest::keyClick(view, c.key);
        EXPECT_EQ(counter.presses, c.passedOn ? 1 : 0) << c.key << " enabled " << c.enabled;
    }
    // The host outlives this local object, so the filter is taken off before the object goes out
    // of scope.
    host->removeEventFilter(&counter);
    EXPECT_EQ(slider->value(), 5);  // only the enabled "+" stepped
}

// Uses no fixture: the view is put straight into a plain host, so there is no slider for it to
// report to. Presses, drags and double clicks must then leave both state and position alone.
TEST(SliderViewAlone, WithoutItsSliderTheMouseDoesNothing) {
    std::unique_ptr<QWidget> host(uitest::darkHost(260, 40));
    auto* view = new QVSliderView(host.get());
    view->setGeometry(10, 8, 240, 24);
    host->show();
    view->layoutIfNeeded();
    const double before = view->sliderValue();
    const QRectF thumb = view->thumbFrame();
    // An empty frame would turn the first press into one beside the thumb, and the test would pass
    // without trying the thumb.
    ASSERT_FALSE(thumb.isEmpty());
    const QPoint onThumb(static_cast<int>(thumb.center().x()), static_cast<int>(thumb.center().y()));
    // Both ways to start a gesture are covered, on the thumb and on the track. The move of 25
    // points would show up as a changed value if either press had been accepted.
    for (const QPoint at : {onThumb, QPoint(165, 12)}) {
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        EXPECT_EQ(view->state(), 0) << at.x();
        QTest::mouseMove(view, at + QPoint(25, 0));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(25, 0));
    }
    doubleClick(view, QPoint(20, 12));
    EXPECT_EQ(view->state(), 0);
    EXPECT_EQ(view->sliderValue(), before);
}

// An accepted entry runs as "2A0", a single action with no 3 or 4. A rejected one is silent and
// restores the old text.
TEST_F(SliderTest, TypedValues) {
    // Twelve points into the value field, which starts at x 203 and is 36 wide.
    const QPoint valuePoint(215, 12);
    struct Case {
        const char* typed;
        double expected;
        const char* log;
        const char* shown;
    };
    // Starting from 20: out of range is limited, an empty entry or a lone minus changes nothing.
    const Case cases[] = {{"37", 37, "2A0", "37"}, {"250", 100, "2A0", "100"}, {"-250", -100, "2A0", "100"},
                          {"", 20, "", "20"},      {"-", 20, "", "20"}};
    for (const Case& c : cases) {
        slider->setValue(20);
        recorder->log.clear();
        QTest::mouseClick(view, Qt::LeftButton, {}, valuePoint);
        // Stops the test if the click did not open the field, since the typed keys would then
        // prove nothing.
        ASSERT_TRUE(view->isEditingText()) << c.typed;
        // The label and the edit field take turns: the label is hidden while typing and must be
        // back once the entry ends.
        EXPECT_TRUE(view->disabledValueLabel()->isHidden());
        QLineEdit* edit = view->enabledValueLabel();
        edit->selectAll();
        // Needed for the empty case, which types nothing and would otherwise leave the old text
        // selected but still there.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_FALSE(view->isEditingText());
        EXPECT_EQ(slider->value(), c.expected) << c.typed;
        EXPECT_EQ(recorder->log, c.log) << c.typed;
        // For -250 the label reads "100", because the minus stands in the separate sign label.
        EXPECT_EQ(view->disabledValueLabel()->text(), c.shown) << c.typed;
        EXPECT_FALSE(view->disabledValueLabel()->isHidden());
    }
}

// Covers two barriers: the field's check on each key, and the check made when typing ends.
TEST_F(SliderTest, TypingRefusesWhatIsNotANumber) {
    slider->setValue(20);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
    QLineEdit* edit = view->enabledValueLabel();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "1x2.e");  // the field takes only what stays a whole number
    EXPECT_EQ(edit->text(), "12");
    // Text that reaches the field behind the formatter's back is not a number: nothing changes.
    edit->setValidator(nullptr);
    edit->setText("abc");
    recorder->log.clear();
    // Ends typing directly, without Return, so the text has to be turned down at this point and
    // the old number put back.
    view->endTextEditing();
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(recorder->log, "");
    EXPECT_EQ(view->disabledValueLabel()->text(), "20");
}

// Escape discards the text, while a press elsewhere commits it. The same "55" is typed both times,
// so the outcome depends on how typing ends.
TEST_F(SliderTest, EscapeAndClickingElsewhereEndTyping) {
    slider->setValue(20);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
    QLineEdit* edit = view->enabledValueLabel();
    edit->selectAll();
    // Typing replaces the selection, so no Backspace is needed when there is something to type.
    QTest::keyClicks(edit, "55");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(view->isEditingText());
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(view->disabledValueLabel()->text(), "20");

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
    edit->selectAll();
    QTest::keyClicks(edit, "55");
    QTest::mouseClick(host.get(), Qt::LeftButton, {}, QPoint(2, 2));  // a press outside the field
    EXPECT_FALSE(view->isEditingText());
    EXPECT_EQ(slider->value(), 55);
}

// Pressing on the value and moving starts fine tuning instead of typing. The size of a motion is
// ignored: a move of 60 points steps no further than one of 3.
TEST_F(SliderTest, FineTuningStepsByDirectionOnly) {
    slider->setValue(10);
    const QPoint start(215, 12);
    // The reported cursor stays at the press point throughout, so each move is judged by its side
    // of that point: 3 and 60 are both to the right, -1 is to the left.
    cursorAt = view->mapToGlobal(start);
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    // One step is width x 1 / range / 3 points of thumb travel, whatever the pointer's speed.
    const double step = 240.0 * 1 / 200 / 3;
    const double x0 = view->thumbFrame().x();
    QTest::mouseMove(view, start + QPoint(3, 0));
    EXPECT_TRUE(view->fineTuning());
    EXPECT_DOUBLE_EQ(view->thumbFrame().x(), x0 + step);
    QTest::mouseMove(view, start + QPoint(60, 0));
    EXPECT_DOUBLE_EQ(view->thumbFrame().x(), x0 + 2 * step);
    QTest::mouseMove(view, start + QPoint(-1, 0));
    EXPECT_DOUBLE_EQ(view->thumbFrame().x(), x0 + step);
    QTest::mouseRelease(view, Qt::LeftButton, {}, start);
    EXPECT_FALSE(view->fineTuning());
    // After the single 3 the actions repeat with no notice between them, though the thumb goes on
    // stepping. Ending works as for a drag, with "4A0".
    EXPECT_EQ(recorder->log, "2A3AAA4A0");
    EXPECT_FALSE(view->isEditingText());  // the release ended fine tuning, it did not start typing
}

TEST_F(SliderTest, FineTuningFollowsThePointerWhereItCannotBeWarped) {
    // The pointer stays where the user moves it: each motion counts from the previous event.
    QPoint pointer;
    // Replaces the fixture's fixed cursor with one that reports wherever the test last put the
    // pointer.
    view->setCursorControl({[&] { return pointer; }, [](QPoint) {}, [] {}, [] {}});
    slider->setValue(10);
    const QPoint start(215, 12);
    pointer = view->mapToGlobal(start);
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    const double step = 240.0 * 1 / 200 / 3;
    const double x0 = view->thumbFrame().x();
    // The steps are running totals from the start. Going from 6 to 5 counts as left although 5 is
    // still right of the press, and a second event at 5 adds nothing.
    const struct {
        int dx;
        double steps;
    } moves[] = {{3, 1}, {6, 2}, {5, 1}, {5, 1}, {9, 2}};  // right, right, back left, still, right
    for (const auto& m : moves) {
        // Updated before the event is sent, since the view asks for the cursor position while it
        // handles the move.
        pointer = view->mapToGlobal(start + QPoint(m.dx, 0));
        QTest::mouseMove(view, start + QPoint(m.dx, 0));
        EXPECT_DOUBLE_EQ(view->thumbFrame().x(), x0 + m.steps * step) << m.dx;
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(9, 0));
}

// The value is the fixed point when the track changes size: the thumb is placed again from it, not
// left at its old pixel.
TEST_F(SliderTest, TheThumbFollowsALayoutThatMovesTheTrack) {
    slider->setUseFullWidth(true);
    view->layoutSubviews();
    slider->setValue(50);
    slider->resize(400, slider->height());  // the full-width track grows by 160 points
    const QRectF work = view->bodyView()->workFrame();
    // The full-width track is 5 points narrower than the starting one, so its work frame is 113
    // wide, then 273 after the slider grows.
    EXPECT_EQ(work.width(), kWorkW - 5 + 160);
    // The thumb sits at three quarters of the new track, as the value says.
    const double h = std::ceil(kThumbW * 0.5);
    EXPECT_EQ(view->thumbFrame().x(), std::round(0.75 * work.width() + work.x() - h));
    // So a one-point drag changes the value by about one point's worth, not by a jump.
    const QPoint p = thumbCentre();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    QTest::mouseMove(view, p + QPoint(1, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(1, 0));
    // One point is worth 200 / 273, about 0.73. The extra 1 allows for placing the thumb on a
    // whole pixel and truncating the value read back.
    EXPECT_NEAR(slider->value(), 50, 200.0 / work.width() + 1);
}

// The typed number is rounded to a quarter before it is stored, so the stored value and the shown
// text agree: 1.3 * 4 = 5.2 gives 5, stored as 1.25, and 4.88 * 4 = 19.52 gives 20, stored as 5.
TEST_F(SliderTest, AQuarterStepValueIsStoredAsTyped) {
    slider->setMinValue(-5);
    slider->setMaxValue(5);
    view->setValueFormat(1);
    slider->setValue(0);
    const struct {
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {{"1.3", 1.25, "+1.25"}, {"-2.9", -3.0, "-3.00"}, {"0.1", 0.0, "+0.00"}, {"4.88", 5.0, "+5.00"}};
    for (const auto& c : cases) {
        // 2.5 differs from all the expected results, so an entry that was ignored cannot pass for
        // a correct one.
        slider->setValue(2.5);
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
        ASSERT_TRUE(view->isEditingText());
        QLineEdit* edit = view->enabledValueLabel();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(slider->value(), c.stored) << c.typed;
        EXPECT_EQ(view->disabledValueLabel()->text(), c.shown) << c.typed;
    }
}

TEST_F(SliderTest, TheSignSitsRightBeforeTheNumber) {
    for (Qt::Alignment alignment : {Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignRight}) {
        view->setValueLabelAlignment(alignment);
        // None of these is 0, so there is a sign to measure in each case; the differing digit
        // counts shift the start of a number that is not left-aligned.
        for (double value : {42.0, -7.0, 100.0}) {
            slider->setValue(value);
            view->layoutSubviews();
            const QVVertCenteredTextFieldCell* number = view->disabledValueLabel();
            const QVVertCenteredTextFieldCell* sign = view->signValueLabel();
            const QString digits = QString::number(std::abs(value));
            const double numberWidth = QFontMetricsF(number->font()).horizontalAdvance(digits);
            double left = 0;
            if (alignment == Qt::AlignHCenter) left = (number->width() - numberWidth) / 2;
            if (alignment == Qt::AlignRight) left = number->width() - numberWidth;
            // This local hides the helper function of the same name, which has no case for
            // right-aligned text.
            const double numberLeft = number->x() + std::round(left);
            const double signRight = sign->x() + QFontMetricsF(sign->font()).horizontalAdvance(sign->text());
            // One point of tolerance, because the labels sit on whole pixels while text widths are
            // fractional.
            EXPECT_NEAR(signRight, numberLeft, 1.0) << value << " " << int(alignment);
        }
    }
    slider->setLabel("Contrast");
    view->setValueLabelAlignment(Qt::AlignHCenter);
    slider->setValue(-7);
    uitest::saveGrab(*host, "slider_sign_next_to_number");
}

TEST_F(SliderTest, TheTypedValueFieldIsDark) {
    slider->setValue(20);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
    ASSERT_TRUE(view->isEditingText());
    const QImage grab = uitest::saveGrab(*host, "slider_typing");
    // The field's frame is moved by the slider's position, because the grab shows the whole host.
    const QRect field = view->enabledValueLabel()->geometry().translated(slider->pos());
    // Off the centre and close to the top edge; in the middle a pixel of a digit could be read in
    // place of the ground.
    const QColor ground = grab.pixelColor(field.center().x() + 12, field.top() + 3);
    EXPECT_LT(ground.lightness(), 60);
}

TEST_F(SliderTest, TheStateNoticeNamesTheParameter) {
    auto parameter = QVParameter::parameterWithName("Highlights", -100, 100, 0, "QVTest_Highlights");
    slider->setRepresentedObject(parameter);
    std::vector<QVParameter::Ref> named;
    qv::ScopedObserver observer(qv::NotificationCenter::defaultCenter(), QVSliderDidChangeStateNotification,
                                static_cast<const void*>(slider), [&](const qv::Notification& n) {
                                    const auto* p = n.value<QVParameter::Ref>("parameter");
                                    // A notice without a parameter is kept as null, so the
                                    // comparison at the end fails on it and it does not go
                                    // unnoticed.
                                    named.push_back(p ? *p : nullptr);
                                });
    const QPoint p = thumbCentre();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    QTest::mouseMove(view, p + QPoint(10, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(10, 0));
    // With no notices at all, the loop below would pass without checking anything.
    ASSERT_FALSE(named.empty());
    for (const auto& n : named) EXPECT_EQ(n, parameter);
}

// Starting at the default value gives a different opening from the "2A3" seen when starting at 10.
// Only the first six characters are compared, so what follows the first 3 is left open.
TEST_F(SliderTest, FineTuningFromTheDefaultPostsTwoTwice) {
    const QPoint start(215, 12);
    cursorAt = view->mapToGlobal(start);
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    QTest::mouseMove(view, start + QPoint(3, 0));  // at the default: 2, A, then the step's A
    QTest::mouseMove(view, start + QPoint(3, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, start);
    EXPECT_EQ(recorder->log.substr(0, 6), "2AA2A3");
}

// The step formula, 240 * 1 / range / 3, has no finite result for a range of 0.
TEST_F(SliderTest, FineTuningOnAnEmptyRangeStaysPut) {
    slider->setMinValue(5);
    slider->setMaxValue(5);
    // The default lies outside the range, so the value 5 does not equal it and the gesture does
    // not start from the default.
    slider->setDefaultValue(0);
    slider->setValue(5);
    const QPoint start(215, 12);
    cursorAt = view->mapToGlobal(start);
    const double x0 = view->thumbFrame().x();
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    QTest::mouseMove(view, start + QPoint(3, 0));
    QTest::mouseMove(view, start + QPoint(6, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, start);
    EXPECT_EQ(view->thumbFrame().x(), x0);  // no step divides by the empty range
    EXPECT_EQ(slider->value(), 5);
    // Although nothing moved, the gesture must still end in the resting state.
    EXPECT_EQ(view->state(), 0);
}

// Disabling stops clicks and highlighting and drops the opacity to 0.4; enabling restores the
// opacity.
TEST_F(SliderTest, DisabledSliderIgnoresTheMouseAndDims) {
    slider->setEnabled(false);
    EXPECT_EQ(view->alphaValue(), 0.4);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(165, 12));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(recorder->log, "");
    view->setHighlighted(true);
    EXPECT_FALSE(view->highlighted());
    uitest::saveGrab(*host, "slider_disabled");
    slider->setEnabled(true);
    EXPECT_EQ(view->alphaValue(), 1.0);
}

// An action needs a living target. The slider is not its owner, so it has to notice when the
// object has been deleted.
TEST_F(SliderTest, SendEventWithoutTargetDoesNothing) {
    int calls = 0;
    {
        // Lives only inside this block, so the second sendEvent meets a target that no longer
        // exists.
        auto target = std::make_unique<QObject>();
        slider->setTarget(target.get(), [&](QVSlider*) { ++calls; });
        slider->sendEvent();
    }
    slider->sendEvent();  // the target is gone
    // The callback alone is not enough: with a null target it is not run, so the total stays at
    // the one call made while the target lived.
    slider->setTarget(nullptr, [&](QVSlider*) { ++calls; });
    slider->sendEvent();
    EXPECT_EQ(calls, 1);
}

TEST_F(SliderTest, HighlightFollowsThePointer) {
    const QColor grey(140, 140, 140);
    EXPECT_TRUE(uitest::near(view->disabledValueLabel()->textColor(), grey, 1));
    view->setHighlighted(true);
    EXPECT_EQ(view->disabledValueLabel()->textColor(), QColor(Qt::white));
    EXPECT_EQ(view->valueBackgroundView()->alphaValue(), 1);
    uitest::saveGrab(*host, "slider_highlighted");
    // The view is highlighted at this point, so switching the feature off must clear the existing
    // highlight as well as refuse a new one.
    view->setHighlightingEnabled(false);
    view->setHighlighted(true);
    EXPECT_FALSE(view->highlighted());
    EXPECT_EQ(view->valueBackgroundView()->alphaValue(), 0);
}

TEST_F(SliderTest, LayoutOfMaximisedRangeAndOffsets) {
    slider->setLabel("Exposure");
    slider->maximizeSliderRange();
    view->layoutIfNeeded();
    const QFont font = view->titleFont();
    const double title = std::floor(QFontMetricsF(font).horizontalAdvance("Exposure") + 7);
    EXPECT_EQ(view->textLabel()->width(), title);
    EXPECT_EQ(view->bodyView()->x(), title + 5);
    // Centred whole numbers with plus signs: the value views narrow to "   100" plus 7.
    const double vw = std::floor(QFontMetricsF(view->disabledValueLabel()->font()).horizontalAdvance("   100") + 7);
    EXPECT_EQ(view->enabledValueLabel()->width(), vw);
    // The sign ends where the centred number begins (0 has no sign), 2 points lower than the field
    // (y grows downwards here).
    EXPECT_EQ(view->signValueLabel()->x(), numberLeft(view, "0"));
    EXPECT_EQ(view->signValueLabel()->y(), view->enabledValueLabel()->y() + 2);

    const int x = view->textLabel()->x();
    // Offsets add up and count leftward: 3 and then 4 move the title 7 points to the left, not 4.
    view->setTextLabelOffset(QPointF(3, 0));
    view->setTextLabelOffset(QPointF(4, 0));
    EXPECT_EQ(view->textLabel()->x(), x - 7);
}

TEST_F(SliderTest, LayoutOptionsPlaceTrackAndValue) {
    // From the starting frames (title 0..70, track 75 + 120, field 36 wide) in a 240-point view.
    struct Case {
        const char* name;
        std::function<void(QVSlider*)> setUp;
        int trackX, trackWidth, fieldX, signX, valueX;
    };
    // kNextToNumber: the sign ends where the number "0" begins in the value label.
    constexpr int kNextToNumber = -1;
    const Case cases[] = {
        {"plain", [](QVSlider*) {}, 75, 120, 203, kNextToNumber, 203 + 8 - 2},
        // Only the track: it starts 5 after a zero-width title and ends 5 before the edge.
        {"body only", [](QVSlider* s) { s->setShowOnlyBody(true); }, 5, 230, 243, kNextToNumber, 243 + 0 - 2},
        // Full width: the value views end at the right edge (240 - 14 - 36 = 190 for the track's end).
        {"full width", [](QVSlider* s) { s->setUseFullWidth(true); }, 75, 115, 198, kNextToNumber, 198 + 8 - 2},
        // A sign offset moves the sign; a centred value follows half the sign's width plus 5.
        {"sign offset", [](QVSlider* s) { s->setSignLabelOffset(QPointF(3, 0)); }, 75, 120, 203, 206, 206 + 4 + 5},
        {"sign offset, left value",
         [](QVSlider* s) {
             s->setSignLabelOffset(QPointF(3, 0));
             s->setValueLabelAlignment(Qt::AlignLeft);
         },
         75, 120, 203, 206, 206 + 8 - 1},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setUp(slider);
        // Each pass must start from the original frames and not from its own result: if the sign
        // offset of 3 added up, the second pass would put the sign at 209 and not 206.
        view->layoutSubviews();
        view->layoutSubviews();  // laying out again changes nothing
        EXPECT_EQ(view->bodyView()->x(), c.trackX) << c.name;
        EXPECT_EQ(view->bodyView()->width(), c.trackWidth) << c.name;
        EXPECT_EQ(view->enabledValueLabel()->x(), c.fieldX) << c.name;
        // All the cases that use the marker have a centred value of 0, which is why "0" is the
        // number measured.
        EXPECT_EQ(view->signValueLabel()->x(), c.signX == kNextToNumber ? numberLeft(view, "0") : c.signX) << c.name;
        EXPECT_EQ(view->disabledValueLabel()->x(), c.valueX) << c.name;
        uitest::saveGrab(*host, QString("slider_layout_%1").arg(QString(c.name).replace(' ', '_').remove(',')));
    }
}

// Hovering makes the stepping keys work without a click, since the pointer's entry also moves the
// keyboard focus.
TEST_F(SliderTest, PointerEnteringHighlightsAndTakesKeys) {
    QEnterEvent enter(QPointF(20, 12), QPointF(20, 12), QPointF(view->mapToGlobal(QPoint(20, 12))));
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(view->highlighted());
    // Asks the window for its focus child, which is set even when the window is not active, as can
    // happen in a test run.
    EXPECT_EQ(host->focusWidget(), view);  // the view asked to take the keys
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->highlighted());
    EXPECT_EQ(view->cursorAt(QPointF(215, 12)), Qt::SizeHorCursor);  // fine tuning over the value
    EXPECT_EQ(view->cursorAt(QPointF(20, 12)), Qt::ArrowCursor);
}

// The extra width is what the translated title needs beyond the untranslated key. It is reported
// separately and added to the size hint; the slider does not resize itself.
TEST_F(SliderTest, LocalizedTitleWidensTheSlider) {
    QVSetLocalizationProvider([](std::string_view key) -> std::string {
        // An empty answer stands for a key with no translation.
        return key == "Gamma" ? "Gamma-Korrektur" : std::string();
    });
    slider->setKeyForLocalizedLabel("Gamma");
    // The provider is shared by the whole process, so it is taken away at once. The title checked
    // below still shows the translation, so the text is looked up when the key is set.
    QVSetLocalizationProvider(nullptr);
    const QFontMetricsF m(view->titleFont());
    const double extra = m.horizontalAdvance("Gamma-Korrektur") - m.horizontalAdvance("Gamma");
    EXPECT_DOUBLE_EQ(slider->additionalWidth(), extra);
    EXPECT_EQ(slider->sizeHint().width(), slider->width() + std::lround(extra));
    EXPECT_EQ(view->textLabel()->text(), "Gamma-Korrektur");
}

// ---- drawing ----

TEST_F(SliderTest, ValuePartIsDrawnBetweenDefaultAndValue) {
    // A local child of the host: it is destroyed when the test body ends, before the host, and
    // removes itself from its parent then.
    QVSliderBodyView body(host.get());
    body.setGeometry(20, 10, 200, 10);
    body.setShowsValueWithColor(true);
    body.setSliderDefaultValueNormalized(0.5);
    struct Case {
        double v, x, w;
    };
    // The filled part always has a positive width, whichever side of the default the value is on:
    // 0.75 fills pixels 102 to 151, and 0.25 fills 49 to 98.
    const Case cases[] = {{0.75, 102, 50}, {0.25, 49, 50}};
    for (const Case& c : cases) {
        body.setSliderValue(c.v);
        EXPECT_EQ(body.valuePartRect(), QRectF(c.x, 2, c.w, 6));
        const QImage img = uitest::saveGrab(body, QString("slider_track_value_%1").arg(c.v));
        const QColor teal(0, 169, 169);
        EXPECT_TRUE(uitest::near(img.pixelColor(int(c.x), 5), teal)) << c.v;
        EXPECT_TRUE(uitest::near(img.pixelColor(int(c.x + c.w - 1), 5), teal)) << c.v;
        // For 0.75 this samples pixel 100, and the next line pixel 153, so a part drawn too long
        // on either side fails.
        EXPECT_FALSE(uitest::near(img.pixelColor(int(c.x) - 2, 5), teal)) << c.v;
        EXPECT_FALSE(uitest::near(img.pixelColor(int(c.x + c.w) + 1, 5), teal)) << c.v;
    }
    // A colour track shows neither the value part nor the notch.
    body.setShowsNotch(true);
    body.setLabel(QString::fromStdString(QVLocalizedString("Temperature")));
    body.setColors({QColor(0, 0, 255), QColor(255, 255, 0)});
    const QImage color = uitest::saveGrab(body, "slider_track_color");
    EXPECT_FALSE(uitest::near(color.pixelColor(120, 5), QColor(0, 169, 169), 20));
    // Yellow has full red and blue has none, so red on the right and blue on the left also prove
    // the direction of the gradient.
    EXPECT_GT(color.pixelColor(190, 5).red(), 150);   // the yellow end of the gradient
    EXPECT_GT(color.pixelColor(10, 5).blue(), 150);   // the blue end
}

TEST_F(SliderTest, GradeMarksFallOnEighths) {
    // On the dark panel's ground the marks are light.
    const QColor ground = uitest::kHostBackground, mark(120, 120, 120);
    QVSliderGradeView grade(host.get());
    // 161 is eight intervals of 20 plus one pixel for the last mark, so each mark falls on a whole
    // pixel and its colour can be compared exactly.
    grade.setGeometry(0, 0, 161, 6);
    // Filled with a known ground, so the pixels between the marks can be compared exactly too.
    grade.setAutoFillBackground(true);
    QPalette palette = grade.palette();
    palette.setColor(QPalette::Window, ground);
    grade.setPalette(palette);
    const QImage img = uitest::saveGrab(grade, "slider_grade_marks");
    for (int i = 0; i <= 8; ++i) {
        const int x = i == 4 ? 80 : 20 * i;
        EXPECT_EQ(QVSliderGradeView::markX(i, 161), x);
        EXPECT_EQ(img.pixelColor(x, 3), mark) << i;
        // The last mark is at 160, the final column, so there is no pixel to its right to read.
        if (x + 1 < img.width()) {
            EXPECT_EQ(img.pixelColor(x + 1, 3), ground) << i;
        }
    }
    EXPECT_EQ(img.pixelColor(80, 0), mark);    // the middle mark: full height
    EXPECT_EQ(img.pixelColor(20, 0), ground);  // the others start 2 points in
    EXPECT_EQ(img.pixelColor(0, 0), mark);     // the end marks reach the top
}

// Saves pictures of the main states; the one thing compared is a teal pixel for the value 60,
// taken 4 points right of the middle to stay clear of where the part begins.
TEST_F(SliderTest, GrabsOfStates) {
    slider->setLabel("Contrast");
    slider->setShowsValueWithColor(true);
    uitest::saveGrab(*host, "slider_idle");
    slider->setValue(60);
    const QImage img = uitest::saveGrab(*host, "slider_value_60");
    // The value part runs from the middle of the track to the thumb in teal.
    const QRect track = view->bodyView()->geometry().translated(slider->pos());
    EXPECT_TRUE(uitest::near(img.pixelColor(track.x() + track.width() / 2 + 4, track.y() + 5), QColor(0, 169, 169)));
    slider->setShowGrade(true);
    slider->setValue(-35);
    view->layoutIfNeeded();
    uitest::saveGrab(*host, "slider_grade_value_-35");
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
    uitest::saveGrab(*host, "slider_typing");
}

// ---- binding to an effect parameter ----

class SliderBindingTest : public SliderTest {
protected:
    // The bindings are made after the base has built the slider, which they connect to the
    // parameters of one effect. The second slider is bound too, so a change in one parameter can
    // be seen to enable or disable the other.
    void SetUp() override {
        SliderTest::SetUp();
        group = std::make_shared<QVStructureGroup>();
        group->setUndoManager(&undo);
        effect = group->effects()[1];
        amount = effect->parameterForKey("Structure");
        softness = effect->parameterForKey("LStructureR");
        softSlider = new QVSlider(host.get());
        new QVParameterSliderBinding(slider, amount);
        new QVParameterSliderBinding(softSlider, softness);
    }
    // Declared before the group, which is given its address, so the undo manager is destroyed
    // after the group.
    qv::UndoManager undo;
    QVGroup::Ref group;
    QVEffect::Ref effect;
    QVParameter::Ref amount, softness;
    QVSlider* softSlider = nullptr;
};

// Follows a change from the slider to the parameter, on to the dependent slider, and back again
// through undo and redo.
TEST_F(SliderBindingTest, DragIsOneUndoStepAndGatesTheSubSlider) {
    EXPECT_EQ(slider->value(), 0);
    EXPECT_FALSE(softSlider->enabled());  // softness counts only while the amount is away from 0
    // Collects each change of the flag: one true and one false mean that the four moves formed a
    // single modification.
    std::vector<bool> modifying;
    const QVObserverToken token =
        amount->addObserver(kQVParameterKeyValueModifying, [&](std::string_view) { modifying.push_back(amount->modifying()); });

    const QPoint p = thumbCentre();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    for (int dx : {5, 10, 20, 30}) QTest::mouseMove(view, p + QPoint(dx, 0));
    EXPECT_TRUE(amount->modifying());
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(30, 0));
    // The callback refers to a local vector, while the parameter is a member of the fixture and
    // lives longer, so the observer has to go before the body ends.
    amount->removeObserver(token);

    // The thumb goes from 130 to 160, so its centre is at 165.5: 89.5 / 118 of the range is about
    // 51.69, which truncates to 51.
    const double expected = std::trunc(-100 + 200 * ((thumbXFor(0.5) + 30 + 5.5 - kWorkX) / kWorkW));
    EXPECT_EQ(amount->value(), static_cast<float>(expected));
    EXPECT_EQ(slider->value(), expected);
    EXPECT_FALSE(amount->modifying());
    EXPECT_EQ(modifying, (std::vector<bool>{true, false}));
    EXPECT_TRUE(softness->enabled());
    EXPECT_TRUE(softSlider->enabled());

    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo());  // the whole drag was one step
    EXPECT_EQ(amount->value(), 0);
    EXPECT_EQ(slider->value(), 0);
    // Undo reaches the drawing as well: the thumb returns to its starting place at 130.
    EXPECT_EQ(view->thumbFrame().x(), thumbXFor(0.5));
    EXPECT_FALSE(softSlider->enabled());
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(slider->value(), expected);
}

// Typing has no drag to close the modification, so the commit itself has to open and close it. If
// it stayed open, the flag checked here would still be true.
TEST_F(SliderBindingTest, TypedValueIsOneUndoStepAndEndsTheModification) {
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(215, 12));
    QLineEdit* edit = view->enabledValueLabel();
    edit->selectAll();
    QTest::keyClicks(edit, "-40");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(amount->value(), -40);
    EXPECT_FALSE(amount->modifying());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(slider->value(), 0);
}

// For such a parameter the drag moves the slider alone, and the release writes the final value
// once, as one undo step.
TEST_F(SliderBindingTest, ParameterAppliedOnReleaseIsWrittenOnce) {
    amount->setNotContinuous(true);
    std::vector<float> written;
    const QVObserverToken token =
        amount->addObserver(kQVParameterKeyValueValue, [&](std::string_view) { written.push_back(amount->value()); });
    const QPoint p = thumbCentre();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    for (int dx : {5, 10, 20}) QTest::mouseMove(view, p + QPoint(dx, 0));
    EXPECT_TRUE(written.empty());  // nothing while dragging
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(20, 0));
    amount->removeObserver(token);
    // Stops here if the count is wrong, because the next line reads the first element.
    ASSERT_EQ(written.size(), 1u);
    // The slider holds a double and the parameter a float, so the comparison is made in the
    // narrower type.
    EXPECT_EQ(written[0], static_cast<float>(slider->value()));
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(amount->value(), 0);
}

// The opposite direction: changes made on the parameter arrive at the slider with no gesture. A
// value beyond the range, such as 500, ends at the slider's limit of 100.
TEST_F(SliderBindingTest, ModelValuesReachTheSlider) {
    amount->setValue(35);
    EXPECT_EQ(slider->value(), 35);
    amount->setValue(std::nanf(""));  // a NaN from the model leaves the slider where it was
    EXPECT_EQ(slider->value(), 35);
    amount->setValue(500);
    EXPECT_EQ(slider->value(), 100);
    amount->setDefaultValue(20);
    EXPECT_EQ(slider->defaultValue(), 20);
    // The represented object is kept as std::any, so the cast must name the exact stored type;
    // another type would throw.
    EXPECT_EQ(std::any_cast<QVParameter::Ref>(slider->representedObject()), amount);
}

}  // namespace

}  // namespace slider_cases
