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

// Frames too tall for the area at every column count's width scale share one row at the height's
// scale, the room left over between them; before, the cells kept no size at all.
TEST(BracketGridLayout, FramesTooTallForEveryCountShareOneRowAtTheHeightsScale) {
    struct Case {
        const char* title;
        double width, height, imageWidth, imageHeight;
        std::size_t count;
        double cellWidth, cellHeight, horizontalSpacing;
    };
    const Case cases[] = {
        // The merge dialog's strip (712 x 328 less the 7-pixel insets) and three 2:3 frames: three
        // a row at the width's scale (698 - 8) / 360 need 345 px. At 314 / 180 the cells are
        // 209.33 x 314, and (698 - 3 * 209.33) / 2 = 35 px lie between them.
        {"a portrait bracket in the dialog", 698, 314, 120, 180, 3, 120.0 * 314 / 180, 314, 35},
        // Two 1:3 frames in 400 x 204: side by side (400 - 4) / 200 = 1.98 needs 594 px; at 204 /
        // 300 the cells are 68 x 204 with 400 - 136 = 264 px between them.
        {"two narrow frames", 400, 204, 100, 300, 2, 68, 204, 264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto g = QVBracketGridLayout::compute(c.width, c.height, c.imageWidth, c.imageHeight, c.count);
        EXPECT_EQ(g.cellsInARow, c.count);
        EXPECT_EQ(g.numberOfRows, 1u);
        EXPECT_NEAR(g.cellWidth, c.cellWidth, 1e-9);
        EXPECT_NEAR(g.cellHeight, c.cellHeight, 1e-9);
        EXPECT_NEAR(g.horizontalSpacing, c.horizontalSpacing, 1e-9);
        EXPECT_DOUBLE_EQ(g.verticalSpacing, 0.0);
    }
}

TEST(BracketGridLayout, SingleImageAndUnreadableSize) {
    const auto one = QVBracketGridLayout::compute(600, 300, 300, 300, 1);
    EXPECT_DOUBLE_EQ(one.cellWidth, 300.0);  // the height limits: 300 / 300
    EXPECT_DOUBLE_EQ(one.horizontalSpacing, 0.0);
    const auto unknown = QVBracketGridLayout::compute(600, 300, 0, 0, 1);
    EXPECT_DOUBLE_EQ(unknown.cellWidth, 300.0);  // counted as 100 x 100
}

}  // namespace
