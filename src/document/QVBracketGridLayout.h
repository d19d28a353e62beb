#pragma once
// The grid of a bracket's thumbnails in the merge dialog: how many cells per row, how large, and
// how far apart, for the space available. Geometry only; the view places its cells with it.

#include <cstddef>

struct QVBracketGridLayout {
    std::size_t numberOfRows = 1;
    std::size_t cellsInARow = 1;
    double cellWidth = 0, cellHeight = 0;
    double horizontalSpacing = 4, verticalSpacing = 4;

    // `previous` holds the spacing to start from (and the result when the area has no room at
    // all). The fewest cells a row whose rows fit the height at the width's scale; when none do,
    // one row of every frame at the height's scale. A zero image size counts as 100 by 100.
    static QVBracketGridLayout compute(double availableWidth, double availableHeight, double imageWidth,
                                       double imageHeight, std::size_t count, const QVBracketGridLayout& previous);
    static QVBracketGridLayout compute(double availableWidth, double availableHeight, double imageWidth,
                                       double imageHeight, std::size_t count);
};
