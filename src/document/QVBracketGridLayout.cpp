#include "document/QVBracketGridLayout.h"

QVBracketGridLayout QVBracketGridLayout::compute(double availableWidth, double availableHeight, double imageWidth,
                                                 double imageHeight, std::size_t count, const QVBracketGridLayout& previous) {
    if (imageWidth <= 0 || imageHeight <= 0) imageWidth = imageHeight = 100;
    QVBracketGridLayout grid = previous;
    if (count <= 1) {
        const double scale = availableWidth / availableHeight > imageWidth / imageHeight ? availableHeight / imageHeight
                                                                                         : availableWidth / imageWidth;
        grid.numberOfRows = grid.cellsInARow = 1;
        grid.cellWidth = imageWidth * scale;
        grid.cellHeight = imageHeight * scale;
        grid.horizontalSpacing = grid.verticalSpacing = 0;
        return grid;
    }
    for (std::size_t c = 1; c <= count; ++c) {
        const std::size_t r = (count + c - 1) / c;
        const double scale = (availableWidth - previous.horizontalSpacing * double(c - 1)) / (imageWidth * double(c));
        const double needed = double(r) * imageHeight * scale + previous.verticalSpacing * double(r - 1);
        // Rows that need exactly the height there is fit.
        if (availableHeight >= needed) {
            grid.numberOfRows = r;
            grid.cellsInARow = c;
            grid.cellWidth = imageWidth * scale;
            grid.cellHeight = imageHeight * scale;
            // One cell per row has no gap between cells to share out.
            grid.horizontalSpacing = c > 1 ? (availableWidth - double(c) * grid.cellWidth) / double(c - 1) : 0;
            grid.verticalSpacing = (availableHeight - double(r) * grid.cellHeight) / double(r + 1);
            return grid;
        }
    }
    // No count fits: the frames are too tall for the area even side by side (a portrait bracket
    // in the dialog's wide strip). Every count's rows then have to shrink to the height, and one
    // row of every frame shrinks the least, so it is taken at the height's scale. (At the width's
    // scale that row was too high, so its cells leave room between them.) Keeping the previous
    // values instead gave the first layout cells of no size: an empty strip.
    const double scale = availableHeight / imageHeight;
    if (!(scale > 0)) return grid;
    grid.numberOfRows = 1;
    grid.cellsInARow = count;
    grid.cellWidth = imageWidth * scale;
    grid.cellHeight = imageHeight * scale;
    grid.horizontalSpacing = (availableWidth - double(count) * grid.cellWidth) / double(count - 1);
    grid.verticalSpacing = 0;
    return grid;
}

QVBracketGridLayout QVBracketGridLayout::compute(double availableWidth, double availableHeight, double imageWidth,
                                                 double imageHeight, std::size_t count) {
    return compute(availableWidth, availableHeight, imageWidth, imageHeight, count, QVBracketGridLayout{});
}
