// Buttons, the pop-up button's selection by tag, and the segment control's layout and pushed states.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <memory>

#include "UiTestSupport.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/controls/QVSegmentControl.h"

namespace {

using uitest::solid;

// The action stores what pushed() returns at the moment it is called, so the final vector checks
// both how often the action is sent and which state the button is in by then.
TEST(Buttons, PushAndToggleBehaviours) {
    std::unique_ptr<QWidget> host(uitest::darkHost(100, 40));
    // The host is the button's parent, and a Qt parent deletes its children, so the raw pointer is
    // valid only while host lives.
    auto* button = new QVButton(host.get());
    button->setGeometry(10, 10, 60, 20);
    host->show();
    EXPECT_EQ(button->textOffset(), QSizeF(0, 2));
    QObject target;
    std::vector<bool> pushedAtAction;
    button->setTarget(&target, [&](QVAbstractButton* b) { pushedAtAction.push_back(b->pushed()); });

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(button->looksPushed());  // held: drawn pushed
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(button->pushed());      // a push button returns to its own state
    // Behaviour 1 is the toggle: from here a completed click leaves the state flipped instead of
    // returning it.
    button->setBehavior(1);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(button->pushed());       // a toggle flips before the action
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // The point is in the button's own coordinates. The button is 60 wide, so x = 90 lies beyond
    // its right edge.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(90, 5));  // released outside: no click
    // The false comes from the push button's release and the true from the toggle's click. The
    // press released outside adds no third entry.
    EXPECT_EQ(pushedAtAction, (std::vector<bool>{false, true}));

    button->setButtonEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    // Still true from the one completed toggle click: neither the cancelled press nor the click on
    // the disabled button flipped it back.
    EXPECT_TRUE(button->pushed());
    EXPECT_EQ(pushedAtAction.size(), 2u);
}

TEST(Buttons, TitleColoursAndDimming) {
    std::unique_ptr<QWidget> host(uitest::darkHost(100, 40));
    auto* button = new QVButton(host.get());
    button->setGeometry(10, 10, 60, 20);
    button->setNormalStateImage(solid(60, 20, QColor(0, 0, 200)));
    button->setPushedStateImage(solid(60, 20, QColor(200, 0, 0)));
    button->setTitle("Go");
    button->setFontColor(QColor(10, 10, 10));
    button->setSelectedFontColor(QColor(250, 250, 250));
    host->show();
    QImage img = uitest::saveGrab(*host, "button_normal");
    // Grabs use host coordinates. The button sits at (10, 10), so pixel (12, 12) is its own point
    // (2, 2), in the corner of the state image.
    EXPECT_EQ(img.pixelColor(12, 12), QColor(0, 0, 200));
    EXPECT_EQ(button->currentTitleColor(), QColor(10, 10, 10));
    button->setPushed(true);
    img = uitest::saveGrab(*host, "button_pushed");
    EXPECT_EQ(img.pixelColor(12, 12), QColor(200, 0, 0));
    EXPECT_EQ(button->currentTitleColor(), QColor(250, 250, 250));
    button->setButtonEnabled(false);
    img = uitest::saveGrab(*host, "button_disabled");
    // Half of the red over the host's grey.
    const QColor bg = uitest::kHostBackground;
    // The pushed image has no green or blue, so those channels are just half the background.
    // Blending may round differently from the integer division here, so the colours are compared
    // with near().
    EXPECT_TRUE(uitest::near(img.pixelColor(12, 12), QColor((200 + bg.red()) / 2, bg.green() / 2, bg.blue() / 2), 2));
}

// Gives each test a fresh four-item menu and a shown button. Members are destroyed in reverse
// order, so the menu goes before the host and the button the host owns; the button has to outlive
// its menu during teardown.
class PopUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(uitest::darkHost(160, 40));
        menu = std::make_unique<QMenu>();
        button = new QVPopUpButton(host.get());
        button->setGeometry(10, 10, 120, 20);
        button->setPopUpMenu(menu.get());
        // Tags differ from positions on purpose: "Multiply" is at index 2 with tag 4, and "Screen"
        // at index 3 with tag 5. Code that mixes up the two fails the tests below.
        for (auto [title, tag] : {std::pair{"Normal", 0}, {"Soft Light", 1}, {"Multiply", 4}, {"Screen", 5}})
            button->addItem(title, tag);
        // Runs once the items are in the menu. SelectionByTag then expects the title "Normal", the
        // first item, without having selected anything.
        button->awakeFromNib();
        // Records the tag as the action sees it, so the selection must already be updated when the
        // action is sent.
        button->setTarget(&target, [this](QVAbstractButton*) { actions.push_back(button->selectedTag()); });
        host->show();
    }
    std::unique_ptr<QWidget> host;
    std::unique_ptr<QMenu> menu;
    QVPopUpButton* button = nullptr;
    QObject target;
    std::vector<std::int64_t> actions;
};

TEST_F(PopUpTest, SelectionByTag) {
    EXPECT_EQ(button->title(), "Normal");
    EXPECT_EQ(button->alignment(), Qt::AlignLeft);
    button->selectItemWithTag(4);
    EXPECT_EQ(button->selectedTag(), 4);
    EXPECT_EQ(button->title(), "Multiply");
    EXPECT_TRUE(menu->actions()[2]->isChecked());
    EXPECT_FALSE(menu->actions()[0]->isChecked());

    button->selectItemWithTag(17);  // no such item: nothing changes
    EXPECT_EQ(button->selectedTag(), 4);
    EXPECT_EQ(button->title(), "Multiply");
    EXPECT_TRUE(menu->actions()[2]->isChecked());

    button->setTitle("Custom");  // choosing the chosen item again does not retitle
    // Index 2 is already selected. If it were applied again the title would go back to "Multiply".
    button->setSelectedItem(menu->actions()[2]);
    EXPECT_EQ(button->title(), "Custom");
    EXPECT_TRUE(actions.empty());  // nothing chosen in code sends the action
}

TEST_F(PopUpTest, MenuItemsSendTheActionOnlyFromTheirOwnMenu) {
    QMenu other;
    QAction* foreign = other.addAction("Foreign");
    // The foreign item carries a number in its data, so being refused cannot be put down to a
    // missing one.
    foreign->setData(QVariant::fromValue<qlonglong>(9));
    button->onPopUpMenuItem(foreign);
    button->onPopUpMenuItem(nullptr);
    EXPECT_TRUE(actions.empty());
    // trigger() takes the route of a real menu choice through the action's signal, unlike the
    // direct calls above. Index 3 is "Screen", hence tag 5.
    menu->actions()[3]->trigger();
    EXPECT_EQ(actions, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(button->title(), "Screen");
}

TEST_F(PopUpTest, ClickPopsUpTheMenuWhichClearsThePressOnClose) {
    button->setButtonEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(menu->isVisible());
    button->setButtonEnabled(true);
    // Only a press is sent, with no release: the menu must open on the press, and the call must
    // return while it is still open for the next checks to run.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(button->looksPushed());
    // Hiding the menu stands for the user closing it. No mouse release reaches the button, so the
    // close itself has to clear the pushed look.
    menu->hide();
    EXPECT_FALSE(button->looksPushed());
    EXPECT_FALSE(button->pushed());
}

TEST(PopUp, EmptyMenuChoosesNothing) {
    QMenu menu;
    QVPopUpButton button;
    button.setPopUpMenu(&menu);
    button.awakeFromNib();
    EXPECT_EQ(button.selectedItem(), nullptr);
    // Tag 0 is also a valid item tag, as "Normal" has in the fixture, so only a null
    // selectedItem() tells that nothing is selected.
    EXPECT_EQ(button.selectedTag(), 0);
}

// ---- segment control ----

TEST(SegmentControl, RunningXIsTruncatedAndSizeToFitKeepsFractions) {
    // Images 30.6 and 40.2 points wide (pixels at a device ratio of 5).
    QVImageLibrary::registerImage("test_seg_a", solid(153, 100, Qt::gray, 5));
    QVImageLibrary::registerImage("test_seg_a_on", solid(153, 100, Qt::white, 5));
    QVImageLibrary::registerImage("test_seg_b", solid(201, 100, Qt::gray, 5));
    QVImageLibrary::registerImage("test_seg_b_on", solid(201, 100, Qt::white, 5));
    // Image names come in pairs per segment, normal then pushed, with one title per segment.
    QVSegmentControl control({"test_seg_a", "test_seg_a_on", "test_seg_b", "test_seg_b_on"}, {"A", "B"});
    EXPECT_EQ(control.segmentFrame(0).x(), 0);
    EXPECT_EQ(control.segmentFrame(1).x(), 30);
    control.sizeToFit();
    // The last segment starts at the truncated 30 and keeps its full width: 30 + 40.2 = 70.2, not
    // 70.8. The height is 100 / 5 = 20.
    EXPECT_DOUBLE_EQ(control.fittedSize().width(), 70.2);
    EXPECT_DOUBLE_EQ(control.fittedSize().height(), 20);
    QVSegmentControl empty({}, {});
    empty.sizeToFit();
    EXPECT_EQ(empty.fittedSize(), QSizeF(0, 0));
}

TEST(SegmentControl, PreviewModeSelector) {
    std::unique_ptr<QWidget> host(uitest::darkHost(80, 30));
    auto* control =
        new QVSegmentControl({"view_curtain", "view_curtain_on", "view_hor", "view_hor_on"}, {"", ""}, host.get());
    control->setTooltips({"Curtain", "Horizontal"});
    // Must follow setTooltips(), which rebuilds the segments and leaves them unpushed, as the end
    // of this test checks.
    control->setSelectedSegmentIndex(0);
    control->sizeToFit();
    control->move(4, 4);
    QObject target;
    std::vector<std::int64_t> selected;
    control->setTarget(&target, [&](QVSegmentControl* c) { selected.push_back(c->selectedSegmentIndex()); });
    host->show();
    EXPECT_EQ(control->size(), QSize(60, 22));
    EXPECT_EQ(control->cells()[1]->toolTip(), "Horizontal");

    QImage img = uitest::saveGrab(*host, "segment_curtain_selected");
    // The pushed segment shows its "_on" image (lighter face), the other its normal one.
    EXPECT_TRUE(uitest::near(img.pixelColor(4 + 3, 4 + 11), QColor(70, 70, 70)));
    // 4 is the control's offset in the host, 30 the start of the second segment and 3 a step
    // inside it; 11 is half the control's height of 22.
    EXPECT_TRUE(uitest::near(img.pixelColor(4 + 30 + 3, 4 + 11), QColor(45, 45, 45)));

    QTest::mouseClick(control->cells()[1], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(control->cells()[1], Qt::LeftButton, {}, QPoint(5, 5));  // again: the action again
    // The selection made in code before the target was set is absent; the two clicks are the only
    // entries.
    EXPECT_EQ(selected, (std::vector<std::int64_t>{1, 1}));
    EXPECT_FALSE(control->cells()[0]->pushed());
    EXPECT_TRUE(control->cells()[1]->pushed());
    img = uitest::saveGrab(*host, "segment_horizontal_selected");
    EXPECT_TRUE(uitest::near(img.pixelColor(4 + 3, 4 + 11), QColor(45, 45, 45)));
    EXPECT_TRUE(uitest::near(img.pixelColor(4 + 30 + 3, 4 + 11), QColor(70, 70, 70)));

    // A rebuild leaves no segment pushed; the selection is the caller's to set again.
    control->setTooltips({"Curtain", "Horizontal"});
    // cells() is asked again after the rebuild instead of using buttons fetched earlier.
    for (QVButton* b : control->cells()) EXPECT_FALSE(b->pushed());
}

TEST(SegmentControl, TitleColours) {
    QVImageLibrary::registerImage("test_seg_c", solid(20, 10, Qt::gray));
    QVSegmentControl plain({"test_seg_c", "test_seg_c"}, {"One"});
    // Read from a fresh button, so the check follows the default colour if that is changed.
    const QColor buttonDefault = QVButton().fontColor();
    EXPECT_EQ(plain.cells()[0]->fontColor(), buttonDefault);
    EXPECT_EQ(plain.cells()[0]->selectedFontColor(), QColor(255, 194, 0));  // 292/255 is more than full red
    QVSegmentControl coloured;
    // The colour list holds the normal title colour first, then the selected one.
    coloured.setImageNames({"test_seg_c", "test_seg_c"}, {"One"}, {QColor(1, 2, 3), QColor(4, 5, 6)});
    EXPECT_EQ(coloured.cells()[0]->fontColor(), QColor(1, 2, 3));
    EXPECT_EQ(coloured.cells()[0]->selectedFontColor(), QColor(4, 5, 6));
    coloured.setEnabled(false);
    // Disabling the control has to reach each button's own buttonEnabled() flag, the one that
    // setButtonEnabled() sets.
    EXPECT_FALSE(coloured.cells()[0]->buttonEnabled());
}

}  // namespace
