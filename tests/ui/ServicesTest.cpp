// The widget half of the shared services: pop-up button, text segmented control, spinner, base
// view and popovers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <memory>

#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVPopoverManager.h"
#include "ui/services/QVPopoverView.h"
#include "ui/services/QVPopoverViewController.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSPopUpButton.h"
#include "ui/services/QVSSegmentedControl.h"
#include "ui/services/QVSSpinner.h"
#include "ui/services/QVSView.h"

namespace {

// A tag set in code changes the shown title without calling the action, while triggering a menu
// item does both. The action reads selectedTag() from inside the call, so the selection has to be
// updated before the action is sent.
TEST(ServicesPopUp, ShowsTheTaggedItemAndSendsOnlyForMenuChoices) {
    QMenu menu;
    // Each tag is stored in its action's data as a qlonglong. Spelling out the first std::pair
    // gives the list its element type, so the other entries can be plain braces.
    for (auto [title, tag] : {std::pair{"Fill", 0}, {"Fit", 1}, {"Tile", 2}})
        menu.addAction(title)->setData(QVariant::fromValue<qlonglong>(tag));
    QVSPopUpButton button;
    button.setPopUpMenu(&menu);
    QObject target;
    std::vector<std::int64_t> sent;
    button.setTarget(&target, [&](QVAbstractButton*) { sent.push_back(button.selectedTag()); });
    button.selectItemWithTag(2);
    EXPECT_EQ(button.title(), "Tile");
    // No item carries tag 9, so the earlier selection has to stay: the title is neither cleared
    // nor reset to the first item.
    button.selectItemWithTag(9);
    EXPECT_EQ(button.title(), "Tile");
    EXPECT_TRUE(sent.empty());
    // trigger() takes the path of a user's choice in the menu. Index 1 is "Fit" with tag 1, so the
    // list of sent tags becomes {1}.
    menu.actions()[1]->trigger();
    EXPECT_EQ(sent, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(menu.actions()[1]->isChecked());
    // "Tile" was the selected item until now, so its check mark has to go when "Fit" gets one.
    EXPECT_FALSE(menu.actions()[2]->isChecked());
}

TEST(ServicesSegmentedControl, ClickSelectsAndColoursTheSegment) {
    std::unique_ptr<QWidget> host(uitest::darkHost(200, 40));
    auto* control = new QVSSegmentedControl(host.get());
    control->setGeometry(10, 10, 180, 20);
    control->setSegmentTitles({"Basic", "Color", "Detail"});
    control->setButtonDefaultColor(QColor(40, 40, 40), QColor(90, 90, 90), QColor(0, 200, 0));
    QObject target;
    std::vector<std::int64_t> sent;
    control->setTarget(&target, [&](QVSSegmentedControl* c) { sent.push_back(c->selectedSegment()); });
    host->show();
    // x 150 lies in the last third of the 180-wide control (120 to 179), so the click selects
    // index 2 of the three titles.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(150, 10));
    control->setSelectedSegment(2);  // in code: no action
    EXPECT_EQ(sent, (std::vector<std::int64_t>{2}));
    const QImage img = uitest::saveGrab(*host, "services_segmented_third");
    // Probes are in host coordinates, hence the added 10. Row 19 is the last of the 20-high
    // control and shows the third colour given to setButtonDefaultColor; row 2 shows the second
    // colour in the selected segment and the first in an unselected one.
    EXPECT_EQ(img.pixelColor(10 + 125, 10 + 19), QColor(0, 200, 0));  // the line under the selected one
    EXPECT_EQ(img.pixelColor(10 + 125, 10 + 2), QColor(90, 90, 90));
    EXPECT_EQ(img.pixelColor(10 + 5, 10 + 2), QColor(40, 40, 40));
}

TEST(ServicesSpinner, StepsOnTheClockOnlyWhileAnimating) {
    qv::MainQueue queue("spinner");
    queue.useManualClock(true);
    QVSSpinner spinner(nullptr, &queue);
    spinner.startAnimating();
    // The extra nanosecond carries the clock just past a quarter of a second, so a step due at
    // that moment is not missed through rounding in the summed intervals.
    queue.advance(0.25 + 1e-9);
    EXPECT_EQ(spinner.brightFin(), 3);
    spinner.stopAnimating();
    // A full second would bring many more steps if stopping left one scheduled; the bright fin has
    // to stay where it was.
    queue.advance(1);
    EXPECT_EQ(spinner.brightFin(), 3);
}

TEST(ServicesView, InteractionOffSwallowsClicks) {
    QVSView view;
    view.resize(100, 40);
    auto* button = new QVButton(&view);
    button->setGeometry(10, 10, 40, 20);
    QObject target;
    int clicks = 0;
    button->setTarget(&target, [&](QVAbstractButton*) { ++clicks; });
    view.show();
    // QMargins takes left, top, right, bottom, so this trims 50 from the right of the 100-wide
    // view. The remaining 50 by 40 covers the whole button, which spans x 10 to 49.
    view.setDisabledViewInsets(QMargins(0, 0, 50, 0));
    EXPECT_EQ(view.disabledRect(), QRect(0, 0, 50, 40));
    // Clicks go to the window, which finds the widget under the pointer.
    view.setUserInteractionEnabled(false);
    // windowHandle() is null until the widget has a native window, so the view must be shown
    // first. The point (20, 20) in the window is (10, 10) in the button.
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 0);
    view.setUserInteractionEnabled(true);
    // The same click now counts, which shows that the first one was swallowed and had not simply
    // missed the button.
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);
}

// Follows one popover from showing to closing, with its position, the clicks that do and do not
// close it, the close handler's count and the presented notifications, and then checks that
// showing a second popover closes the first.
TEST(Popover, ShowsBesideItsAnchorAndClosesOnAnOutsideClick) {
    QWidget host;
    host.resize(300, 200);
    auto* anchor = new QVButton(&host);
    anchor->setGeometry(100, 50, 40, 20);
    auto* elsewhere = new QWidget(&host);
    elsewhere->setGeometry(0, 150, 50, 50);
    host.show();

    auto* content = new QLabel("Brush");
    content->setFixedSize(80, 30);
    QVPopoverViewController popover(content);
    popover.setOffset(QPoint(0, 4));
    popover.setEventsToSkip(QVPopoverViewController::kRightMouseDownMask);
    int closed = 0;
    popover.setCloseHandler([&] { ++closed; });
    std::vector<bool> presented;
    // The observer is declared after the vector it fills, so it is destroyed first and its
    // callback cannot outlive its target. The callback dereferences the value directly, so the
    // notification must carry a bool under this key.
    qv::ScopedObserver observer(qv::NotificationCenter::defaultCenter(),
                                QVPopoverManager::PopoverIsPresentedDidChangeNotification, nullptr,
                                [&](const qv::Notification& n) { presented.push_back(*n.value<bool>("popoverIsPresented")); });

    popover.showFromView(anchor);
    EXPECT_TRUE(popover.isShown());
    EXPECT_TRUE(QVPopoverManager::sharedManager().popoverIsPresented());
    // Below the anchor, centred on it: x = 120 - 40, y = 70 + 4.
    EXPECT_EQ(popover.originFor(anchor), host.mapToGlobal(QPoint(80, 74)));
    // A distance moves it away from the anchor along its position: right of it, 5 further out;
    // above it, 3 closer (the window is 80 by 30; the anchor spans x 100 to 140, y 50 to 70).
    {
        // This controller is asked for positions but is not shown, so the popover already open
        // stays presented for the clicks that follow.
        QVPopoverViewController placed(new QLabel("Ratio"));
        placed.window()->setFixedSize(80, 30);
        placed.setPopoverPosition(QVPopoverViewController::Right);
        placed.setOffset(5);
        // Right: x = 140 + 5 = 145, and centred vertically y = 60 - 30 / 2 = 45.
        EXPECT_EQ(placed.originFor(anchor), host.mapToGlobal(QPoint(145, 45)));
        placed.setPopoverPosition(QVPopoverViewController::Above);
        placed.setOffset(-3);
        // Above: the window's bottom would touch the anchor at y = 50 - 30 = 20, and a distance of
        // -3 brings it 3 down to 23; x = 120 - 40 = 80.
        EXPECT_EQ(placed.originFor(anchor), host.mapToGlobal(QPoint(80, 23)));
    }
    QTest::mouseClick(anchor, Qt::LeftButton, {}, QPoint(5, 5));  // the anchor does not close it
    QTest::mouseClick(elsewhere, Qt::RightButton, {}, QPoint(5, 5));  // a kind it skips
    EXPECT_TRUE(popover.isShown());
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(presented, (std::vector<bool>{true, false}));

    // A second popover replaces the first; the manager closes the one shown.
    QVPopoverViewController other(new QLabel("Other"));
    // The controller can be shown again after it has closed. Being replaced by the other popover
    // counts as a close, so its handler runs a second time.
    popover.showFromView(anchor);
    other.showFromView(anchor);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 2);
    QVPopoverManager::sharedManager().dismissPopover();
    EXPECT_FALSE(other.isShown());
    EXPECT_FALSE(QVPopoverManager::sharedManager().popoverIsPresented());
}

TEST(Popover, ScrollingOutsideClosesItUnlessScrollsAreSkipped) {
    QWidget host;
    host.resize(300, 200);
    auto* anchor = new QWidget(&host);
    anchor->setGeometry(100, 50, 40, 20);
    auto* elsewhere = new QWidget(&host);
    elsewhere->setGeometry(0, 150, 50, 50);
    host.show();
    QVPopoverViewController popover(new QLabel("Guides"));
    auto scroll = [&] {
        // An angle delta of 120 is one notch of an ordinary wheel. sendEvent delivers before it
        // returns, so the event can live on the stack and the popover can be checked straight
        // after.
        QWheelEvent wheel(QPointF(5, 5), elsewhere->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(elsewhere, &wheel);
    };
    // A mask with many kinds, none of them a press: every kind of press still closes it.
    popover.setEventsToSkip(QVPopoverViewController::kScrollWheelMask | QVPopoverViewController::kLeftMouseDraggedMask |
                            QVPopoverViewController::kCursorUpdateMask);
    popover.showFromView(anchor);
    scroll();
    EXPECT_TRUE(popover.isShown());
    QTest::mouseClick(elsewhere, Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_FALSE(popover.isShown());
    // An empty mask skips nothing, so the same scroll that was ignored before now closes the
    // popover.
    popover.setEventsToSkip(0);
    popover.showFromView(anchor);
    scroll();
    EXPECT_FALSE(popover.isShown());
}

// Drives the fade by hand on a manual clock: in, out, and a fade-out turned back halfway. The
// queue is declared before the popover that uses it, so it is destroyed after it.
TEST(Popover, FadesInAndOutOnItsQueuesClock) {
    qv::MainQueue queue("popover");
    queue.useManualClock(true);
    QWidget anchor;
    anchor.resize(40, 20);
    anchor.show();
    QVPopoverViewController popover(new QLabel("Layers"), &queue);
    popover.setNeedsAnimations(true);
    int closed = 0;
    popover.setCloseHandler([&] { ++closed; });
    popover.showFromView(&anchor);
    EXPECT_TRUE(popover.isShown());
    EXPECT_DOUBLE_EQ(popover.opacity(), 0.0);
    // Steps come sixty times a second; each advance below ends between two of them.
    queue.advance(0.105);  // half of the 0.2-second fade
    EXPECT_NEAR(popover.opacity(), 0.5, 0.01);
    queue.advance(0.15);
    EXPECT_DOUBLE_EQ(popover.opacity(), 1.0);

    popover.dismissAnimated(true);
    EXPECT_TRUE(popover.isShown());  // still fading out: not closed yet
    EXPECT_TRUE(QVPopoverManager::sharedManager().popoverIsPresented());
    // The third step of the fade-out, at 0.05, is the last to run: 1 - 0.05 / 0.2 = 0.75. The
    // close handler waits for the end of the fade.
    queue.advance(0.055);
    EXPECT_NEAR(popover.opacity(), 0.75, 0.01);
    EXPECT_EQ(closed, 0);
    queue.advance(0.2);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(QVPopoverManager::sharedManager().popoverIsPresented());

    // Shown again halfway through a fade-out: it fades back in from there, and never closes.
    popover.showFromView(&anchor);
    queue.advance(0.25);
    popover.dismissAnimated(true);
    queue.advance(0.105);
    // Showing during the fade-out must keep the current opacity; starting again from 0 would make
    // the popover flash.
    popover.showFromView(&anchor);
    EXPECT_NEAR(popover.opacity(), 0.5, 0.01);
    // The fade-in goes on at the normal rate: 0.5 + 0.05 / 0.2 = 0.75. Stretching the remaining
    // half over a full 0.2 seconds would give 0.625 here.
    queue.advance(0.055);
    EXPECT_NEAR(popover.opacity(), 0.75, 0.01);
    // This goes well past the moment when the interrupted fade-out would have ended, so a close
    // left over from it would show up in the count.
    queue.advance(0.5);
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(closed, 1);
    popover.dismissAnimated(false);  // without animation: at once
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 2);

    popover.setNeedsAnimations(false);
    popover.showFromView(&anchor);
    EXPECT_DOUBLE_EQ(popover.opacity(), 1.0);
    // With animations switched off, even an animated dismissal closes at once, and no fade step
    // may be left waiting on the queue.
    popover.dismissAnimated(true);
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(queue.hasPending());
}

TEST(PopoverView, BalloonFromNinePartsWithItsArrowOnTop) {
    // Nine parts of 3 by 3: red corners, green edges, a blue centre; a white 6 by 4 arrow.
    QImage nine(9, 9, QImage::Format_ARGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            // Counts the axes on which the pixel lies in the middle third (3 to 5): (0, 0) gives
            // 0, a corner; (4, 1) gives 1, an edge; (4, 4) gives 2, the centre.
            const int edges = (x / 3 == 1) + (y / 3 == 1);
            nine.setPixelColor(x, y, edges == 0 ? Qt::red : edges == 1 ? Qt::green : Qt::blue);
        }
    QVImageLibrary::registerImage("test_balloon", QPixmap::fromImage(nine));
    QVImageLibrary::registerImage("test_balloon_arrow", uitest::solid(6, 4, Qt::white));
    std::unique_ptr<QWidget> host(uitest::darkHost(80, 60));
    auto* view = new QVPopoverView(host.get());
    view->setGeometry(10, 10, 60, 40);
    view->setNinePartBackgroundImageName("test_balloon");
    view->setArrowImageName("test_balloon_arrow");
    view->setArrowPosition(QVPopoverView::ArrowTop);
    host->show();
    QImage img = uitest::saveGrab(*host, "popover_balloon");
    struct Probe {
        QPoint at;  // in the view
        QColor colour;
    };
    // The balloon starts 4 below the top, under the arrow (x 27 to 32, y 0 to 3).
    const Probe probes[] = {{{0, 4}, Qt::red},      {{2, 6}, Qt::red},     {{59, 39}, Qt::red},  {{57, 37}, Qt::red},
                            {{30, 4}, Qt::green},   {{0, 20}, Qt::green},  {{59, 20}, Qt::green}, {{30, 39}, Qt::green},
                            {{3, 7}, Qt::blue},     {{56, 36}, Qt::blue},  {{27, 0}, Qt::white}, {{32, 3}, Qt::white},
                            {{26, 0}, uitest::kHostBackground}, {{33, 3}, uitest::kHostBackground},
                            {{0, 3}, uitest::kHostBackground}};
    // The probes sit on both sides of the part borders. Corners keep their 3 by 3 size, so with
    // the balloon starting at y 4, (2, 6) is the last red pixel of the top left corner and (3, 7)
    // the first blue one. The added 10 converts from view to host coordinates.
    for (const Probe& probe : probes)
        EXPECT_EQ(img.pixelColor(probe.at + QPoint(10, 10)), probe.colour) << probe.at.x() << "," << probe.at.y();

    // At alpha 0.9 the host shows through a tenth: 0.9 * 255 + 0.1 * 48 in the blue channel.
    view->setAlphaValue(0.9);
    img = uitest::saveGrab(*host, "popover_balloon_alpha");
    // Blue comes to 229.5 + 4.8 = 234.3, rounded to 234; red and green get just the host's share,
    // 4.8, rounded to 5. The tolerance of 2 allows for rounding while blending.
    const int expected = static_cast<int>(std::lround(0.9 * 255 + 0.1 * 48));
    const int through = static_cast<int>(std::lround(0.1 * 48));
    EXPECT_TRUE(uitest::near(img.pixelColor(40, 30), QColor(through, through, expected), 2))
        << img.pixelColor(40, 30).name().toStdString();
}

// Draws one upward arrow at each of the four edges and compares every pixel of arrow and balloon,
// so a wrong turn, a mirrored image or a shift by one pixel shows up.
TEST(PopoverView, ArrowTurnsToPointAwayFromItsEdge) {
    // The arrow is registered pointing up, 6 wide and 4 deep: a yellow tip row over white.
    QImage up(6, 4, QImage::Format_ARGB32);
    up.fill(Qt::white);
    // The yellow row marks the tip, which makes the direction visible in the pixels; a plain arrow
    // would look the same turned by 180 degrees.
    for (int x = 0; x < 6; ++x) up.setPixelColor(x, 0, Qt::yellow);
    QVImageLibrary::registerImage("test_turned_arrow", QPixmap::fromImage(up));
    // A balloon of one colour stays blue however its nine parts are stretched, so one expected
    // colour serves for its whole area.
    QVImageLibrary::registerImage("test_turned_balloon", uitest::solid(9, 9, Qt::blue));
    // One edge with its expected arrow rectangle and three pixels: on the tip line, on the
    // opposite side of the arrow, and just outside it where the host shows.
    struct Case {
        int position;
        const char* name;
        QRect arrow;  // in the view (60 by 40)
        QPoint tip, base, beside;
    };
    // At the sides the arrow is 4 wide and 6 high, centred at y = 17 in the 40-high view.
    const Case cases[] = {
        {QVPopoverView::ArrowTop, "top", {27, 0, 6, 4}, {29, 0}, {29, 3}, {26, 0}},
        {QVPopoverView::ArrowBottom, "bottom", {27, 36, 6, 4}, {29, 39}, {29, 36}, {33, 39}},
        {QVPopoverView::ArrowLeft, "left", {0, 17, 4, 6}, {0, 20}, {3, 20}, {0, 16}},
        {QVPopoverView::ArrowRight, "right", {56, 17, 4, 6}, {59, 20}, {56, 20}, {59, 23}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QWidget> host(uitest::darkHost(80, 60));
        auto* view = new QVPopoverView(host.get());
        view->setGeometry(10, 10, 60, 40);
        view->setNinePartBackgroundImageName("test_turned_balloon");
        view->setArrowImageName("test_turned_arrow");
        view->setArrowPosition(c.position);
        host->show();
        const QImage img = uitest::saveGrab(*host, QString("popover_arrow_%1").arg(c.name));
        EXPECT_EQ(view->arrowRect(), c.arrow) << c.name;
        // Every pixel: the arrow's tip line yellow and the rest of it white, the balloon blue.
        int wrong = 0;
        QPoint firstWrong;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const QPoint at(x, y);
                QColor want;
                // The arrow is tested before the balloon, so its colours win wherever the two
                // rectangles might overlap.
                if (c.arrow.contains(at)) {
                    // A width of 6 means an upright arrow, whose tip line is a row; at the sides
                    // it is 4 wide and the tip line is a column. For the left edge that is x = 0.
                    const bool tipLine = c.arrow.width() == 6 ? y == c.tip.y() : x == c.tip.x();
                    want = tipLine ? QColor(Qt::yellow) : QColor(Qt::white);
                } else if (view->balloonRect().contains(at)) {
                    want = Qt::blue;
                } else {
                    // Pixels in neither rectangle are skipped here; the strip beside the arrow is
                    // checked through c.beside below.
                    continue;
                }
                // The && evaluates wrong++ just for a mismatch, so it counts the bad pixels, and
                // the comparison with 0 keeps the position of the first one for the message.
                if (img.pixelColor(at + QPoint(10, 10)) != want && wrong++ == 0) firstWrong = at;
            }
        EXPECT_EQ(wrong, 0) << c.name << ", first at " << firstWrong.x() << "," << firstWrong.y();
        EXPECT_EQ(img.pixelColor(c.tip + QPoint(10, 10)), QColor(Qt::yellow)) << c.name;
        EXPECT_EQ(img.pixelColor(c.base + QPoint(10, 10)), QColor(Qt::white)) << c.name;
        EXPECT_EQ(img.pixelColor(c.beside + QPoint(10, 10)), uitest::kHostBackground) << c.name;
    }
}

}  // namespace
