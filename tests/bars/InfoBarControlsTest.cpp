// The info-bar value controls: the value text, clamping, the popover slider, the title drag,
// typing with Escape and a commit on a press outside, the zoom menu and the zoom field.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <memory>

#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "ui/bars/QVInfoBarControlEditField.h"
#include "ui/bars/QVInfoBarControlView.h"
#include "ui/bars/QVInfoBarSizeControlView.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/controls/QVSliderView.h"

namespace {

// Fixture with an angle control (0 to 360) and a zoom control (25 to 200) side by side in one dark
// host. Both report into the same `actions` and `lastValue`, so a test that uses both can't tell
// from these which one sent.
class InfoBarControlsTest : public ::testing::Test {
public:
    // Order matters here: the title and symbol come before sizeToFit(), which measures them, and
    // the starting value of 100 comes before the action is attached, so setting it can't add to
    // `actions`.
    void SetUp() override {
        // With the manual clock, queued work waits until a test calls pump() or advance(), so the
        // state before and after a delayed step can both be checked without sleeping.
        queue.useManualClock(true);
        host.reset(uitest::darkHost(420, 140));
        control = QVInfoBarControlView::cell();
        control->setParent(host.get());
        control->setMainQueue(&queue);
        control->setTitle("Angle");
        control->setMinValue(0, 360, 180);
        control->setSpecialSymbol("°");
        control->sizeToFit();
        control->move(20, 10);
        control->setValue(100);
        control->setTarget(&target);
        control->setLeftItemAction([this](QVCellView* c) {
            ++actions;
            lastValue = static_cast<QVInfoBarControlView*>(c)->value();
        });
        zoom = QVInfoBarZoomControlView::cell();
        zoom->setParent(host.get());
        zoom->setMainQueue(&queue);
        zoom->setTitle("Zoom:");
        zoom->setSpecialSymbol("%");
        zoom->setMinValue(25, 200, 100);
        zoom->sizeToFit();
        zoom->move(220, 10);
        zoom->setValue(100);
        zoom->setTarget(&target);
        zoom->setLeftItemAction([this](QVCellView* c) {
            ++actions;
            lastValue = static_cast<QVInfoBarControlView*>(c)->value();
        });
        host->show();
        host->activateWindow();
        // Keyboard focus goes only to a widget in the active window; without this wait the
        // hasFocus() checks and typed keys would depend on timing.
        EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }
    // Deleting the host also deletes its child controls, so `control` and `zoom` dangle from here
    // on. The queue they were given is a member and still alive at this point.
    void TearDown() override {
        host.reset();
        QApplication::processEvents();  // monitors removed from their handlers are freed
    }
    // geometry() is in the coordinates of the label's parent, so the point fits a press sent to
    // the control as long as the label is its direct child.
    QPoint titleCentre(QVSliderControlView* c) { return c->titleLabel()->geometry().center(); }
    // A failed ASSERT leaves only this helper, not the calling test, which would carry on with an
    // unfocused field.
    void clickField(QVInfoBarControlView* c) {
        QTest::mouseClick(c->valueLabel(), Qt::LeftButton, {}, QPoint(4, 6));
        ASSERT_TRUE(c->valueLabel()->hasFocus());
    }

    qv::MainQueue queue{"bars-test"};
    std::unique_ptr<QWidget> host;
    QObject target;
    // Owned by `host` through the Qt parent, as is `zoom`; don't delete either one separately.
    QVInfoBarControlView* control = nullptr;
    QVInfoBarZoomControlView* zoom = nullptr;
    int actions = 0;
    // -1 lies outside both controls' ranges, so it can't be mistaken for a reported value.
    double lastValue = -1;
};

}  // namespace

// The fraction is cut towards zero, not rounded or floored: 150.7 gives 150 and -3.9 gives -3.
// value() is expected to return the whole number on show, not the double that was set. The "px"
// row expects a two-character symbol to be left out of the text.
TEST_F(InfoBarControlsTest, ValueTextIsAWholeNumberWithOneSymbol) {
    struct Case {
        const char* symbol;
        double value;
        const char* text;
        double readBack;
    } cases[] = {
        {"%", 150.7, "150%", 150}, {"%", -3.9, "-3%", -3}, {"°", 359.99, "359°", 359},
        {"", 42.5, "42", 42},      {"px", 42, "42", 42},    {"%", 0.4, "0%", 0},
    };
    for (const Case& c : cases) {
        // The cell has no parent, so the unique_ptr is its sole owner.
        std::unique_ptr<QVSliderControlView> v(QVSliderControlView::cell());
        v->setSpecialSymbol(c.symbol);
        v->setValue(c.value);
        EXPECT_EQ(v->valueLabel()->text(), c.text) << c.value;
        EXPECT_EQ(v->value(), c.readBack) << c.value;
    }
}

// Both ends of the range belong to it: 0 and 360 come back unchanged, while 361 and 1e9 stop at
// 360. The check is a plain query and leaves the control's own value alone.
TEST_F(InfoBarControlsTest, ValuesAreHeldToTheRange) {
    struct Case {
        double in, out;
    } cases[] = {{-5, 0}, {0, 0}, {180, 180}, {360, 360}, {361, 360}, {1e9, 360}};
    for (const Case& c : cases) EXPECT_EQ(control->validatedValueForValue(c.in), c.out) << c.in;
}

TEST_F(InfoBarControlsTest, ASymbolWidensTheButtonAndFittingTheTitleMovesItAlong) {
    std::unique_ptr<QVSliderControlView> v(QVSliderControlView::cell());
    const QRect before = v->dropdownButton()->geometry();
    const int titleBefore = v->titleLabel()->width();
    const int widthBefore = v->width();
    v->setSpecialSymbol("%");  // pad 4: the button grows 4 to the left, the title gives 4 up, then fits
    const int fitted = v->titleLabel()->sizeHint().width();
    EXPECT_EQ(v->titleLabel()->width(), fitted);
    // With made-up widths: a title of 40 drops to 36, then fits at 50, so the shift is 14. The
    // control widens by 14, the button's left edge moves by 14 - 4 = 10, and as the button is 4
    // wider its right edge also moves by 14.
    const int shift = fitted - (titleBefore - 4);
    EXPECT_EQ(v->width(), widthBefore + shift);
    EXPECT_EQ(v->dropdownButton()->geometry(),
              QRect(before.x() - 4 + shift, before.y(), before.width() + 4, before.height()));
    // The value sits in the button: 2 in from its left, 18 short of its right end.
    EXPECT_EQ(v->valueLabel()->x(), v->dropdownButton()->x() + 2);
    EXPECT_EQ(v->valueLabel()->width(), v->dropdownButton()->width() - 18);
    // A longer title widens the control by as much.
    const int w = v->width();
    v->setTitle("A much longer title");
    // Must be measured before sizeToFit(): once the label fits, its width equals the hint and the
    // difference would be 0.
    const int grow = v->titleLabel()->sizeHint().width() - v->titleLabel()->width();
    v->sizeToFit();
    EXPECT_EQ(v->width(), w + grow);
}

// The drag positions are all written as offsets from the press point, so from 100 an offset of -10
// gives 90 and +25 gives 125.
TEST_F(InfoBarControlsTest, TitleDragIsOneUnitPerPoint) {
    const QPoint start = titleCentre(control);
    QTest::mousePress(control, Qt::LeftButton, {}, start);
    EXPECT_TRUE(control->isChangeValueMode());
    EXPECT_NE(control->state(), 0);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    barstest::mouseDrag(control, start + QPoint(-10, 0));
    EXPECT_EQ(control->value(), 90);
    barstest::mouseDrag(control, start + QPoint(-10, 40));  // vertical movement counts for nothing
    EXPECT_EQ(control->value(), 90);
    barstest::mouseDrag(control, start + QPoint(25, -3));
    EXPECT_EQ(control->value(), 125);
    // The purely vertical drag counts too: it left the value at 90 but still sent the action.
    EXPECT_EQ(actions, 3);  // every drag event
    barstest::mouseDrag(control, start + QPoint(-500, 0));
    EXPECT_EQ(control->value(), 0);  // stops at the minimum
    QTest::mouseRelease(control, Qt::LeftButton, {}, start + QPoint(-500, 0));
    EXPECT_FALSE(control->isChangeValueMode());
    EXPECT_EQ(control->state(), 0);
    // The override cursor applies to the whole application, so one left behind would carry over
    // into later tests.
    EXPECT_FALSE(QGuiApplication::overrideCursor());
    // The action also sees the limited value, 0, not 100 - 500 = -400.
    EXPECT_EQ(lastValue, 0);

    // A press outside the title is no drag.
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(control->width() - 2, 2));
    EXPECT_FALSE(control->isChangeValueMode());
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(control->width() - 2, 2));
}

// One setSlidingCursor() call has to reach three places: the drag cursor, the title label's hover
// cursor and the getter.
TEST_F(InfoBarControlsTest, TheSizeControlDragsWithTheBrushCursor) {
    std::unique_ptr<QVInfoBarSizeControlView> size(QVInfoBarSizeControlView::cell());
    EXPECT_EQ(size->changeValueCursor().shape(), Qt::SizeHorCursor);
    size->setSlidingCursor(QCursor(Qt::CrossCursor));
    EXPECT_EQ(size->changeValueCursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(size->titleLabel()->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(size->slidingCursor().shape(), Qt::CrossCursor);
}

TEST_F(InfoBarControlsTest, TypingCommitsOnReturnOrAPressOutsideAndEscapeRestores) {
    struct Case {
        const char* typed;
        bool byReturn;
        double expected;
    } cases[] = {
        {"250", true, 250}, {"400", true, 360}, {"abc", true, 0}, {"-20", false, 0}, {"77.9", false, 77},
    };
    for (const Case& c : cases) {
        // No row expects 100, so a commit that did nothing would show up; resetting the counter
        // lets each row demand exactly one action.
        control->setValue(100);
        actions = 0;
        clickField(control);
        EXPECT_TRUE(control->isMonitoringEvents());
        EXPECT_EQ(control->currentValue(), 100);
        // Selecting everything makes the typed keys replace the old text instead of being inserted
        // into it.
        control->valueLabel()->selectAll();
        QTest::keyClicks(control->valueLabel(), c.typed);
        if (c.byReturn)
            QTest::keyClick(control->valueLabel(), Qt::Key_Return);
        else
            QTest::mouseClick(host.get(), Qt::LeftButton, {}, QPoint(400, 120));
        EXPECT_EQ(control->value(), c.expected) << c.typed;
        EXPECT_EQ(actions, 1) << c.typed;
        EXPECT_FALSE(control->isMonitoringEvents());
        // After a commit the focus is given up through the queue, so the field may still have it
        // until this pump.
        queue.pump();  // the focus leaves on the next turn
        EXPECT_FALSE(control->valueLabel()->hasFocus()) << c.typed;
    }
    // Escape puts back the value shown when typing began, and sends nothing.
    control->setValue(120);
    actions = 0;
    clickField(control);
    control->valueLabel()->selectAll();
    QTest::keyClicks(control->valueLabel(), "33");
    QTest::keyClick(control->valueLabel(), Qt::Key_Escape);
    EXPECT_EQ(control->value(), 120);
    EXPECT_EQ(actions, 0);
    // Unlike a commit, Escape must drop the focus at once: there is no pump before this check.
    EXPECT_FALSE(control->valueLabel()->hasFocus());
    EXPECT_FALSE(control->isMonitoringEvents());
}

TEST_F(InfoBarControlsTest, ZoomFieldKeepsTheLeadingNumberAndSelectsWithoutTheSign) {
    clickField(zoom);
    // A tenth of a second after the field took the focus its text is selected up to the "%".
    EXPECT_FALSE(zoom->valueLabel()->hasSelectedText());
    // Moves the manual clock to the moment the delayed selection is due; no real time passes.
    queue.advance(0.1);
    EXPECT_EQ(zoom->valueLabel()->selectedText(), "100");
    // The keys replace the selected "100" and leave the "%" standing; the "a" is dropped, which
    // gives "15%".
    QTest::keyClicks(zoom->valueLabel(), "15a");
    EXPECT_EQ(zoom->valueLabel()->text(), "15%");
    QTest::keyClick(zoom->valueLabel(), Qt::Key_Escape);
    EXPECT_EQ(zoom->valueLabel()->text(), "100%");
    EXPECT_EQ(zoom->value(), 100);
    // Typed and committed: 150 stays, 15 is raised to the minimum.
    clickField(zoom);
    // The clock isn't advanced this time, so the test selects the text itself, sign included. The
    // committed text must still end in "%".
    zoom->valueLabel()->selectAll();
    QTest::keyClicks(zoom->valueLabel(), "15");
    QTest::keyClick(zoom->valueLabel(), Qt::Key_Return);
    EXPECT_EQ(zoom->value(), 25);
    EXPECT_EQ(zoom->valueLabel()->text(), "25%");
}

// The menu lists 300% although the maximum here is 200: the range is applied when an entry is
// chosen, not when the menu is built.
TEST_F(InfoBarControlsTest, ZoomMenuOffersTheFixedZoomsClampedToTheRange) {
    QMenu* menu = zoom->zoomMenu();
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"25%", "50%", "100%", "150%", "200%", "300%"}));
    EXPECT_EQ(zoom->zoomMenu(), menu);  // built once

    // The call has to return while the menu is still open, since the lines below wait for it, grab
    // it and trigger its entries.
    zoom->buttonPressed(zoom->dropdownButton());
    EXPECT_TRUE(zoom->dropdownButton()->pushed());
    ASSERT_TRUE(uitest::waitUntil([&] { return menu->isVisible(); }, 5));
    uitest::saveGrab(*menu, "zoom_menu");
    menu->actions()[5]->trigger();  // 300 with a maximum of 200
    menu->hide();
    EXPECT_EQ(zoom->value(), 200);
    EXPECT_EQ(lastValue, 200);
    EXPECT_FALSE(zoom->dropdownButton()->pushed());
    // Triggering works on the hidden menu as well, so choosing an entry doesn't depend on the menu
    // being open. Index 3 is 150%.
    menu->actions()[3]->trigger();
    EXPECT_EQ(zoom->value(), 150);
    EXPECT_EQ(zoom->valueLabel()->text(), "150%");
}

TEST_F(InfoBarControlsTest, PopoverSliderHangsUnderTheButtonAndClosesOutside) {
    QVButton* button = control->dropdownButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(control->isSliderShown());
    QVBackgroundView* container = control->backgroundView();
    EXPECT_EQ(container->size(), QSize(170, 60));
    const QPoint b = button->mapTo(host.get(), QPoint(0, 0));
    // Half of the 170 width is 85, so the popover is centred on the button and overlaps its bottom
    // by 5. For a button at x 100 and 40 wide, x is 100 - 85 + 20 = 35, and both centres are at
    // 120.
    EXPECT_EQ(container->pos(), QPoint(b.x() - 85 + button->width() / 2, b.y() + button->height() - 5));
    QVSlider* slider = control->slider();
    EXPECT_EQ(slider->minValue(), 0);
    EXPECT_EQ(slider->maxValue(), 360);
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(slider->geometry().x(), 15);
    // 15 + 140 + 15 = 170, so the slider has equal margins in the popover.
    EXPECT_EQ(slider->width(), 140);
    uitest::saveGrab(*host, "info_bar_control_popover");

    // Moving the slider shows and reports the value.
    QVSliderView* view = slider->sliderView();
    // The thumb's frame comes from the layout, so it has to be up to date before the press is
    // aimed at it.
    view->layoutIfNeeded();
    const QRectF f = view->thumbFrame();
    const QPoint thumb(int(f.center().x()), int(f.center().y()));
    QTest::mousePress(view, Qt::LeftButton, {}, thumb);
    barstest::mouseDrag(view, thumb + QPoint(20, 0));
    EXPECT_NE(control->state(), 0);
    QTest::mouseRelease(view, Qt::LeftButton, {}, thumb + QPoint(20, 0));
    EXPECT_GT(control->value(), 100);
    // The slider keeps its fraction while the control holds the whole number.
    EXPECT_EQ(control->value(), std::trunc(slider->value()));
    EXPECT_GE(actions, 1);
    // A value set meanwhile from code moves the idle slider.
    control->setValue(200);
    EXPECT_EQ(slider->value(), 200);

    // A press on the drop-down button only closes it.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    // Lets events left over from the click run first, so a popover reopened by the same click
    // would be caught.
    QApplication::processEvents();
    EXPECT_FALSE(control->isSliderShown());

    // Escape closes it; so does a press outside; a press inside leaves it open.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(control->isSliderShown());
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_FALSE(control->isSliderShown());
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    // The point lies inside the 170 x 60 popover but right of the slider, which ends at x 155, so
    // the press can't move the thumb.
    QTest::mouseClick(control->backgroundView(), Qt::LeftButton, {}, QPoint(160, 50));
    EXPECT_TRUE(control->isSliderShown());
    QTest::mouseClick(host.get(), Qt::LeftButton, {}, QPoint(400, 130));
    EXPECT_FALSE(control->isSliderShown());
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    control->hideSlider();
    EXPECT_FALSE(control->isSliderShown());
    // The slider goes away with the popover, so slider() is null while it is closed and pointers
    // taken during an earlier opening must not be reused.
    EXPECT_FALSE(control->slider());
}

// Checks nothing by itself; it saves a picture of the three controls in a row for viewing.
TEST_F(InfoBarControlsTest, Grab) {
    std::unique_ptr<QWidget> bar(uitest::darkHost(420, 36));
    auto* size = QVInfoBarSizeControlView::cell();
    size->setParent(bar.get());
    size->setTitle("Size");
    size->setMinValue(10, 400, 250);
    size->sizeToFit();
    size->setValue(250);
    size->move(10, 6);
    auto* opacity = QVInfoBarControlView::cell();
    opacity->setParent(bar.get());
    opacity->setTitle("Opacity");
    opacity->setSpecialSymbol("%");
    opacity->setMinValue(0, 100, 50);
    opacity->sizeToFit();
    opacity->setValue(50);
    // Placed from the width of the control before it, so that one must have been through
    // sizeToFit() already.
    opacity->move(size->x() + size->width() + 12, 6);
    auto* z = QVInfoBarZoomControlView::cell();
    z->setParent(bar.get());
    z->setTitle("Zoom:");
    z->setSpecialSymbol("%");
    z->setMinValue(25, 300, 100);
    z->sizeToFit();
    // Shown as "150%", which puts the cut fraction in the picture too.
    z->setValue(150.7);
    z->move(opacity->x() + opacity->width() + 12, 6);
    bar->show();
    uitest::saveGrab(*bar, "info_bar_controls");
}
