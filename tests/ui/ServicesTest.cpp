// The widget half of the shared services: pop-up button, text segmented control, spinner, base
// view and popovers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <memory>

#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVPopoverManager.h"
#include "ui/services/QVPopoverViewController.h"
#include "ui/services/QVSPopUpButton.h"
#include "ui/services/QVSSegmentedControl.h"
#include "ui/services/QVSSpinner.h"
#include "ui/services/QVSView.h"

namespace {

TEST(ServicesPopUp, ShowsTheTaggedItemAndSendsOnlyForMenuChoices) {
    QMenu menu;
    for (auto [title, tag] : {std::pair{"Fill", 0}, {"Fit", 1}, {"Tile", 2}})
        menu.addAction(title)->setData(QVariant::fromValue<qlonglong>(tag));
    QVSPopUpButton button;
    button.setPopUpMenu(&menu);
    QObject target;
    std::vector<std::int64_t> sent;
    button.setTarget(&target, [&](QVAbstractButton*) { sent.push_back(button.selectedTag()); });
    button.selectItemWithTag(2);
    EXPECT_EQ(button.title(), "Tile");
    button.selectItemWithTag(9);
    EXPECT_EQ(button.title(), "Tile");
    EXPECT_TRUE(sent.empty());
    menu.actions()[1]->trigger();
    EXPECT_EQ(sent, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(menu.actions()[1]->isChecked());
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
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(150, 10));
    control->setSelectedSegment(2);  // in code: no action
    EXPECT_EQ(sent, (std::vector<std::int64_t>{2}));
    const QImage img = uitest::saveGrab(*host, "services_segmented_third");
    EXPECT_EQ(img.pixelColor(10 + 125, 10 + 19), QColor(0, 200, 0));  // the line under the selected one
    EXPECT_EQ(img.pixelColor(10 + 125, 10 + 2), QColor(90, 90, 90));
    EXPECT_EQ(img.pixelColor(10 + 5, 10 + 2), QColor(40, 40, 40));
}

TEST(ServicesSpinner, StepsOnTheClockOnlyWhileAnimating) {
    qv::MainQueue queue("spinner");
    queue.useManualClock(true);
    QVSSpinner spinner(nullptr, &queue);
    spinner.startAnimating();
    queue.advance(0.25 + 1e-9);
    EXPECT_EQ(spinner.brightFin(), 3);
    spinner.stopAnimating();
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
    view.setDisabledViewInsets(QMargins(0, 0, 50, 0));
    EXPECT_EQ(view.disabledRect(), QRect(0, 0, 50, 40));
    // Clicks go to the window, which finds the widget under the pointer.
    view.setUserInteractionEnabled(false);
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 0);
    view.setUserInteractionEnabled(true);
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);
}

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
    popover.setEventsToSkip(1);
    int closed = 0;
    popover.setCloseHandler([&] { ++closed; });
    std::vector<bool> presented;
    qv::ScopedObserver observer(qv::NotificationCenter::defaultCenter(),
                                QVPopoverManager::PopoverIsPresentedDidChangeNotification, nullptr,
                                [&](const qv::Notification& n) { presented.push_back(*n.value<bool>("popoverIsPresented")); });

    popover.showFromView(anchor);
    EXPECT_TRUE(popover.isShown());
    EXPECT_TRUE(QVPopoverManager::sharedManager().popoverIsPresented());
    // Below the anchor, centred on it: x = 120 - 40, y = 70 + 4.
    EXPECT_EQ(popover.originFor(anchor), host.mapToGlobal(QPoint(80, 74)));
    QTest::mouseClick(anchor, Qt::LeftButton, {}, QPoint(5, 5));  // the anchor does not close it
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(5, 5));  // skipped
    EXPECT_TRUE(popover.isShown());
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(presented, (std::vector<bool>{true, false}));

    // A second popover replaces the first; the manager closes the one shown.
    QVPopoverViewController other(new QLabel("Other"));
    popover.showFromView(anchor);
    other.showFromView(anchor);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 2);
    QVPopoverManager::sharedManager().dismissPopover();
    EXPECT_FALSE(other.isShown());
    EXPECT_FALSE(QVPopoverManager::sharedManager().popoverIsPresented());
}

}  // namespace
