// The cell base: its two enable inputs, its actions and the group band; the disclosure arrow.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>

#include "UiTestSupport.h"
#include "ui/panels/QVCellView.h"
#include "ui/panels/QVOutlineDisclosureView.h"

// While the second input is unbound the result is the first input alone: first on and second off
// gives on. Once bound, both must be on, so the same pair gives off.
TEST(CellView, EnabledIsTheFirstInputUntilThePanelSwitchIsBound) {
    struct Case {
        bool bound, first, second, expected;
    } cases[] = {
        {false, true, false, true},  {false, false, true, false}, {true, true, true, true},
        {true, true, false, false},  {true, false, true, false},  {true, false, false, false},
    };
    for (const Case& c : cases) {
        QVCellView cell;
        cell.setCellEnabled(c.first);
        cell.setEnabled2(c.second);
        // Binding comes last, so the cell has to honour a second input that was set while it was
        // still unbound.
        cell.bindEnabled2(c.bound);
        EXPECT_EQ(cell.isCellEnabled(), c.expected) << c.bound << c.first << c.second;
    }
}

TEST(CellView, ObserversHearTheSwitchGoOffAndComeBack) {
    QVCellView cell;
    // Bound before the spy is attached, so the count below covers the switch's own changes and
    // nothing from binding.
    cell.bindEnabled2(true);
    QSignalSpy spy(&cell, &QVCellView::cellEnabledChanged);
    cell.setEnabled2(false);
    cell.setEnabled2(false);  // no change, no notice
    cell.setEnabled2(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy[0][0].toBool());
    EXPECT_TRUE(spy[1][0].toBool());
    // A switched-off parameter stays off when the panel switch returns.
    cell.setCellEnabled(false);
    cell.setEnabled2(false);
    cell.setEnabled2(true);
    EXPECT_FALSE(cell.isCellEnabled());
}

TEST(CellView, ActionsNeedALiveTarget) {
    QVCellView cell;
    int left = 0, right = 0;
    cell.setLeftItemAction([&](QVCellView*) { ++left; });
    cell.setRightItemAction([&](QVCellView*) { ++right; });
    // Both actions are set but no target is, so the call must be dropped.
    cell.sendLeftAction();
    EXPECT_EQ(left, 0);
    {
        // The target dies at the end of this block without the cell being told, so the cell has to
        // notice by itself; the count of 1 below proves the later call was dropped.
        QObject target;
        cell.setTarget(&target);
        cell.sendLeftAction();
        cell.sendRightAction();
    }
    cell.sendLeftAction();  // the target is gone
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
}

TEST(CellView, EditingRemembersTheNameAndTurnsTheTextBlack) {
    QVCellView cell;
    // The cell is the field's parent and deletes it, so the test doesn't.
    auto* field = new QLineEdit("Layer 1", &cell);
    field->setReadOnly(true);
    cell.setTextField(field);
    EXPECT_FALSE(cell.isEditing());
    EXPECT_EQ(cell.textColor(), QColor(Qt::white));
    cell.setEditing(true);
    EXPECT_TRUE(cell.isEditing());
    // The name is captured from the field's text as editing starts.
    EXPECT_EQ(cell.savedName(), "Layer 1");
    EXPECT_EQ(cell.textColor(), QColor(Qt::black));
    cell.setEditing(false);
    EXPECT_FALSE(cell.isEditing());
}

TEST(CellView, TheGroupBandIsInsetSixPointsOnEachSide) {
    QWidget* host = uitest::darkHost(100, 20);
    auto* cell = new QVCellView(host);
    cell->setGeometry(0, 0, 100, 20);
    cell->setOnGroupBackground(true);
    const QImage grab = uitest::saveGrab(*host, "cell_group_band");
    // In a cell 100 wide, six points off each side leave columns 6 to 93 for the band, so 5 and 94
    // must still show the host. Tolerance 0 rules out a blended edge.
    EXPECT_TRUE(uitest::near(grab.pixelColor(5, 10), uitest::kHostBackground, 0));
    EXPECT_TRUE(uitest::near(grab.pixelColor(6, 10), QColor(36, 36, 36), 0));
    EXPECT_TRUE(uitest::near(grab.pixelColor(93, 10), QColor(36, 36, 36), 0));
    EXPECT_TRUE(uitest::near(grab.pixelColor(94, 10), uitest::kHostBackground, 0));
    // Deleting the host also deletes the cell, its child.
    delete host;
}

TEST(OutlineDisclosureView, TurnsAQuarterWhenExpandedAndDimsWhenItCannotExpand) {
    QVOutlineDisclosureView arrow;
    QSignalSpy spy(&arrow, &QVOutlineDisclosureView::expandedChanged);
    // With false as the second argument the turn isn't animated, so the angle can be read at once.
    arrow.setExpanded(true, false);
    EXPECT_DOUBLE_EQ(arrow.rotationDegrees(), 90);
    arrow.setExpanded(false, false);
    EXPECT_DOUBLE_EQ(arrow.rotationDegrees(), 0);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_DOUBLE_EQ(arrow.arrowOpacity(), 1.0);
    arrow.setExpandable(false);
    EXPECT_DOUBLE_EQ(arrow.arrowOpacity(), 0.5);
    // Animated, it ends at the quarter turn (in a fifth of a second, later on a busy machine).
    arrow.setExpanded(true, true);
    // The arrow still can't expand here, yet it turns. Comparing with exactly 90 requires the
    // animation to land on its end value, not just near it.
    EXPECT_TRUE(uitest::waitUntil([&] { return arrow.rotationDegrees() == 90; }, 30));
}
