// Page control, category select view, key equivalents, accent colours and view ordering.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <memory>

#include "UiTestSupport.h"
#include "ui/controls/QVCategorySelectView.h"
#include "ui/controls/QVColors.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVKeyEquivalent.h"
#include "ui/controls/QVPageControl.h"
#include "ui/controls/QVViewOrder.h"

namespace {

// Widget pixels are checked in host coordinates, so each sample adds the control's own offset of
// 10, 10. Clicks are given in the control's coordinates and need no offset.
TEST(PageControl, DotsAreCentredSquaresSpacedByHalfTheirSide) {
    std::unique_ptr<QWidget> host(uitest::darkHost(120, 30));
    auto* control = new QVPageControl(host.get());
    // Height 11 gives the side of a dot and a gap of 5, half of it rounded down. Neighbouring dots
    // therefore start 16 apart: 28, 44, 60.
    control->setGeometry(10, 10, 100, 11);
    control->setNumberOfItems(3);
    control->setSelectedIndex(1);
    // s 11, g 5, row 43 wide, left floor(28.5) = 28.
    EXPECT_EQ(control->rectForItemIndex(0), QRect(28, 0, 11, 11));
    EXPECT_EQ(control->rectForItemIndex(1), QRect(44, 0, 11, 11));
    EXPECT_EQ(control->rectForItemIndex(2), QRect(60, 0, 11, 11));
    host->show();
    const QImage img = uitest::saveGrab(*host, "page_control_second");
    EXPECT_EQ(img.pixelColor(10 + 44 + 5, 10 + 5), QColor(235, 235, 235));  // the current dot
    EXPECT_EQ(img.pixelColor(10 + 28 + 5, 10 + 5), QColor(110, 110, 110));
    // The first dot covers columns 28 to 38 and the second starts at 44, so column 41 is the
    // middle of the gap.
    EXPECT_EQ(img.pixelColor(10 + 41, 10 + 5), uitest::kHostBackground);    // between dots

    QObject target;
    std::vector<std::int64_t> sent;
    // The handler reads the index back from the control, so the values also prove that the
    // selection changes before the action is sent.
    control->setTarget(&target, [&](QVPageControl* c) { sent.push_back(c->selectedIndex()); });
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(41, 5));  // between two dots
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(65, 5));
    // Unlike the category view below, a click on the current item sends the action again, hence
    // two 2s.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(65, 5));  // the current dot again
    EXPECT_EQ(sent, (std::vector<std::int64_t>{2, 2}));
    control->setNumberOfItems(0);
    // This point lay on the first dot while there were three. With no items a click must hit
    // nothing.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(30, 5));
    EXPECT_EQ(sent.size(), 2u);
}

// Gives each test a shown two-segment view whose first segment is selected, and records the index
// at every action. The host owns the view as its parent, so the raw pointer must not be deleted.
class CategoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(uitest::darkHost(240, 40));
        view = new QVCategorySelectView(host.get());
        view->setGeometry(0, 5, 226, 26);  // drawing area 18 .. 218, two segments of 100
        view->setNames({"Presets", "Favorites"});
        view->setTarget(&target, [this](QVCategorySelectView* v) { calls.push_back(v->selectedSegmentIndex()); });
        host->show();
    }
    std::unique_ptr<QWidget> host;
    QVCategorySelectView* view = nullptr;
    QObject target;
    std::vector<std::int64_t> calls;
};

TEST_F(CategoryTest, ClicksSelectOtherSegmentsOnly) {
    EXPECT_EQ(view->weightedBounds(), QRectF(18, 0, 200, 26));
    EXPECT_EQ(view->widthForIndex(1), 100);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(50, 10));   // the selected one
    // The drawing area ends at 218 and the widget at 226, so this click reaches the view but no
    // segment.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(222, 10));  // the right inset
    EXPECT_TRUE(calls.empty());
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 10));  // left of the first: segment 0, selected
    // The first segment spans 18 up to 118, so the shared edge belongs to the second one.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(118, 10));
    EXPECT_EQ(calls, (std::vector<std::int64_t>{1}));

    view->setEnabled(false);
    EXPECT_EQ(view->opacity(), 0.5);
    // Segment 1 is selected by now, so an enabled view would have moved to segment 0 here.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(view->selectedSegmentIndex(), 1);
    view->setSelectedSegmentIndex(0);  // code still selects
    EXPECT_EQ(view->selectedSegmentIndex(), 0);
    // Selecting from code sends no action, so the count stays at the one mouse click.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(CategoryTest, VectorLookFillsAndImagesNeedTheirPairs) {
    const QImage img = uitest::saveGrab(*host, "category_select_first");
    // Both samples lie 7 pixels into their segment, which start at 18 and 118, and halfway down
    // the 26-pixel height.
    EXPECT_TRUE(uitest::near(img.pixelColor(25, 5 + 13), QColor(38, 38, 38), 1));   // selected fill, beside the title
    EXPECT_TRUE(uitest::near(img.pixelColor(125, 5 + 13), QColor(54, 54, 54), 1));  // normal fill
    EXPECT_FALSE(view->canDrawWithImages());
    QPixmap face(10, 10);
    face.fill(Qt::red);
    QVImageLibrary::registerImage("test_cat_face", face);
    view->setLeftBackImageName("test_cat_face");
    view->setLeftSelBackImageName("test_cat_face");
    view->setRightBackImageName("test_cat_face");
    view->setRightSelBackImageName("test_cat_face");
    // Two segments have no centre piece, so the left and right pairs, each normal and selected,
    // are enough.
    EXPECT_TRUE(view->canDrawWithImages());
    view->setNames({"A", "B", "C"});
    EXPECT_FALSE(view->canDrawWithImages());  // three segments need the centre pair too
}

TEST(KeyEquivalent, CharacterWithoutModifiers) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        // Control with F delivers the control character 6 rather than a letter, so for that row
        // the answer has to come from the key code.
        const char* text;
        const char* expected;  // nullptr: none
    };
    // The character the user's layout typed counts, not where the key sits on a US keyboard.
    const Case cases[] = {{Qt::Key_Plus, Qt::ShiftModifier, "+", "+"},   {Qt::Key_Equal, Qt::NoModifier, "=", "="},
                          {Qt::Key_Underscore, Qt::ShiftModifier, "_", "_"}, {Qt::Key_A, Qt::ShiftModifier, "A", "a"},
                          {Qt::Key_F, Qt::ControlModifier, "\x06", "f"},   {Qt::Key_Backslash, Qt::NoModifier, "\\", "\\"},
                          {Qt::Key_Plus, Qt::KeypadModifier, "+", "+"},    {Qt::Key_Left, Qt::NoModifier, "", nullptr},
                          // French AZERTY: the key left of "2" types "&" alone and "1" with Shift.
                          {Qt::Key_Ampersand, Qt::NoModifier, "&", "&"},     {Qt::Key_1, Qt::ShiftModifier, "1", "1"},
                          // German: Shift and "+" type "*", and AltGr and "ß" type a backslash.
                          {Qt::Key_Asterisk, Qt::ShiftModifier, "*", "*"},
                          {Qt::Key_Backslash, Qt::GroupSwitchModifier, "\\", "\\"}};
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        const auto answer = QVKeyEquivalent::keyEquivalent(event);
        if (c.expected) {
            // An empty optional never equals a string, so a missing answer fails here too. The key
            // printed on failure does not single out a row, because Key_Plus and Key_Backslash
            // each appear twice.
            EXPECT_EQ(answer, QString(c.expected)) << c.key;
        } else {
            EXPECT_FALSE(answer.has_value()) << c.key;
        }
    }
}

TEST(Colours, AccentColours) {
    EXPECT_EQ(QVColors::QVOrangeColor(), QColor(252, 114, 3));
    EXPECT_EQ(QVColors::QVDarkGrayColor(), QColor(37, 37, 37));
}

TEST(ViewOrder, NumbersTheTreeInDrawingOrder) {
    QWidget view;
    // Siblings are numbered in creation order, so creating second before first would swap their
    // numbers.
    auto* first = new QWidget(&view);
    auto* child = new QWidget(first);
    auto* second = new QWidget(&view);
    QVViewOrder::fixSublayersPositions(&view);
    EXPECT_EQ(QVViewOrder::zPosition(&view), 1u);
    EXPECT_EQ(QVViewOrder::zPosition(first), 2u);
    // A parent's whole subtree is numbered before its next sibling. Going level by level would
    // give second 3 and child 4.
    EXPECT_EQ(QVViewOrder::zPosition(child), 3u);
    EXPECT_EQ(QVViewOrder::zPosition(second), 4u);
    EXPECT_EQ(QVViewOrder::fixZPositionsForViews({first, second}, 10), 14u);
    QVViewOrder::fixSublayersPositions(nullptr);  // nothing to number
}

}  // namespace
