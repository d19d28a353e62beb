#pragma once
// How well two views of one scene line up, tile by tile: phase correlation of exposure-normalised
// luma over a grid of square tiles, the way a photographer's misregistration is measured. The
// alignment uses it to judge a pair homography against leaving the frames as they are, and to
// refine the homography from the shifts it measures.
//
// Luma is 0.299 R + 0.587 G + 0.114 B. Each tile is divided by its own mean, so frames of a
// bracket compare although their exposures differ; a tile that is flat, mostly clipped or
// mostly black in either frame, or whose correlation peak is weak, gives no shift.

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

struct RGBPlanes;

struct TileShift {
    cv::Point2d centre;  // of the tile, in the first image's pixels
    // How far the second image's content lies from the first's: b(x) shows what a shows at
    // x - shift.
    cv::Point2d shift;
    double response = 0;  // height of the correlation peak, 0 to 1
};

// The shift of b's content against a's over the tile `r` of both (CV_32F single-channel images
// of one size, values in [0, 1]); nothing when the tile cannot be measured.
std::optional<TileShift> measureTile(const cv::Mat& a, const cv::Mat& b, cv::Rect r);

// Centres of an nx by ny grid of tiles of side `tile` that cover an image of `size`, the outer
// tiles a few pixels (1/64 of the extent, at least 4) in from its edges.
std::vector<cv::Point> tileCentres(cv::Size size, int tile, int nx, int ny);

// Luma of R, G, B planes (width x height floats each), reduced by a whole factor: each value
// averages a factor x factor block (the last partial row and column left out).
cv::Mat reducedLuma(const RGBPlanes& planes, cv::Size size, int factor);

// Luma of a float BGR image.
cv::Mat lumaOfBGR(const cv::Mat& bgr);

// The second image resampled (bicubic) into the first's tile `r` through `bToA`, the homography
// from b's pixels to a's; empty when part of the tile maps outside b.
cv::Mat warpedTile(const cv::Mat& b, const cv::Matx33d& bToA, cv::Rect r);

// Tile shifts of b (resampled through `bToA`) against a, one entry per tile of the grid, empty
// where the tile could not be measured.
std::vector<std::optional<TileShift>> gridShifts(const cv::Mat& a, const cv::Mat& b, const cv::Matx33d& bToA,
                                                 int tile, int nx, int ny);
// The same, only the tiles that could be measured.
std::vector<TileShift> tileShifts(const cv::Mat& a, const cv::Mat& b, const cv::Matx33d& bToA, int tile,
                                  int nx, int ny);
