#include "document/QVBracketGridLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(BracketGridLayout, PicksTheFirstColumnCountThatFits) {
    // Three 300x200 frames in 620x300 with spacing 4: c = 1 needs 3 rows of 413.3 px height; c = 2
    // gives scale (620 - 4) / 600 = 1.02667, rows 2, height 2 * 205.33 + 4 = 414.7: too high; c = 3
    // gives scale (620 - 8) / 900 = 0.68, one row of 136 px: fits.
    const auto g = QVBracketGridLayout::compute(620, 300, 300, 200, 3);
    EXPECT_EQ(g.cellsInARow, 3u);
    EXPECT_EQ(g.numberOfRows, 1u);
    EXPECT_NEAR(g.cellWidth, 204.0, 1e-9);
    EXPECT_NEAR(g.cellHeight, 136.0, 1e-9);
    EXPECT_NEAR(g.horizontalSpacing, (620.0 - 3 * 204.0) / 2, 1e-9);
    EXPECT_NEAR(g.verticalSpacing, (300.0 - 136.0) / 2, 1e-9);
}

TEST(BracketGridLayout, OneCellPerRowHasAFiniteSpacing) {
    // Two wide frames in a tall area: one per row fits at once.
    const auto g = QVBracketGridLayout::compute(400, 1000, 400, 100, 2);
    EXPECT_EQ(g.cellsInARow, 1u);
    EXPECT_EQ(g.numberOfRows, 2u);
    EXPECT_TRUE(std::isfinite(g.horizontalSpacing));
    EXPECT_DOUBLE_EQ(g.horizontalSpacing, 0.0);
    EXPECT_DOUBLE_EQ(g.verticalSpacing, (1000.0 - 2 * 100.0) / 3);
}

// A column count whose rows need exactly the height there is fits: two 400x100 frames one above
// the other at full size need 2 * 100 + 4 = 204 px, which a 204 px area holds. The next count
// would halve them (scale (400 - 4) / 800).
TEST(BracketGridLayout, ALayoutThatNeedsExactlyTheHeightThereIsIsTaken) {
    const auto g = QVBracketGridLayout::compute(400, 204, 400, 100, 2);
    EXPECT_EQ(g.cellsInARow, 1u);
    EXPECT_EQ(g.numberOfRows, 2u);
    EXPECT_DOUBLE_EQ(g.cellWidth, 400.0);
    EXPECT_DOUBLE_EQ(g.cellHeight, 100.0);
}

TEST(BracketGridLayout, SingleImageAndUnreadableSize) {
    const auto one = QVBracketGridLayout::compute(600, 300, 300, 300, 1);
    EXPECT_DOUBLE_EQ(one.cellWidth, 300.0);  // the height limits: 300 / 300
    EXPECT_DOUBLE_EQ(one.horizontalSpacing, 0.0);
    const auto unknown = QVBracketGridLayout::compute(600, 300, 0, 0, 1);
    EXPECT_DOUBLE_EQ(unknown.cellWidth, 300.0);  // counted as 100 x 100
}

}  // namespace
