#pragma once
// Lateral chromatic aberration: the red and blue planes of a picture sit slightly displaced
// against the green one, most visibly towards the left and right edges. fixCA estimates one
// translation of blue and one of red against green in a strip along each side edge (ECC image
// alignment, translation only), resamples those planes, and fades the correction out over the
// ten columns at each strip border so that no seam shows.
//
// Images are CV_32FC3 matrices in B, G, R order with HDR values. Nothing here throws: a plane
// without texture, an estimate that does not converge, an implausibly large shift or any OpenCV
// error leaves that plane as it was.

#include <optional>

#include <opencv2/core.hpp>

namespace pfs {
class Frame;
}

// Shift directions of shiftFrame and shiftFrameChannel.
enum Direction { ShiftUp = 1, ShiftRight = 2, ShiftDown = 3, ShiftLeft = 4 };

// A corrected copy of `image` (same size and type); the input is not changed. The left and right
// 35 % of the columns are corrected, the middle is copied. Any other input than a non-empty
// CV_32FC3 matrix comes back as a plain copy.
cv::Mat fixCA(const cv::Mat& image);

// The same correction in place on a merge frame (R, G, B in X, Y, Z), without the two full
// conversions to and from an interleaved matrix. True when the frame was examined (whether or
// not a plane moved); false for a frame without planes or when an error stopped it part way, in
// which case the planes already corrected stay corrected.
bool fixCAFrame(pfs::Frame* frame);

// The shift (tx, ty) that alignChannels applies to channel 0 (blue) or 2 (red) of a CV_32FC3
// image: the plane sampled at (x + tx, y + ty) matches green at (x, y). Found coarse to fine (ECC
// on a reduced copy, then a few ECC steps at full resolution on the middle window), which lands
// within a few hundredths of a pixel of ECC run on the whole strip at a fraction of its cost.
// Nothing when there is no trustworthy estimate, or the shift is larger than a fringe can be
// (4 pixels or 1 % of the long side).
std::optional<cv::Point2f> estimateChannelShift(const cv::Mat& image, int channel);

// Blue and red aligned to green over the whole image, feathered at the left and right borders.
cv::Mat alignChannels(const cv::Mat& image);

// `plane` moved onto `templ` by a translation-only estimate: result(x, y) = plane(x + tx, y + ty),
// bilinear, edges replicated; of the template's size. A copy of the plane when no trustworthy
// estimate exists.
cv::Mat alignFrameByFrame(const cv::Mat& plane, const cv::Mat& templ);

// Blue and green aligned to red on gradient images with an affine model.
cv::Mat fixCA2(const cv::Mat& image);
// alignChannels applied to each quadrant; odd last rows and columns belong to the lower and
// right quadrants, so every pixel is written.
cv::Mat fixCAIterative(const cv::Mat& image);

// 8-bit gradient magnitude 0.5 |dx| + 0.5 |dy| of a plane (3x3 Sobel); empty for an empty plane
// or a type Sobel does not take.
cv::Mat GetGradient(const cv::Mat& plane);
// A copy moved by n pixels (uncovered pixels 0); all zeros and a log line for a bad direction.
cv::Mat shiftFrame(const cv::Mat& image, int n, int direction);
// Moves one channel of `image` in place.
void shiftFrameChannel(cv::Mat& image, int channel, int direction, int n);
// Median grey level of the first channel of an 8-bit image; -1 when it is empty.
double getMatMedian(const cv::Mat& image);
// Edges of an 8-bit BGR image with thresholds around its median grey level.
cv::Mat getCanny(const cv::Mat& image, double sigma);
cv::Mat getChannelsDiff(const cv::Mat& image, int a, int b);
cv::Mat getAbsDiff(const cv::Mat& a, const cv::Mat& b);
cv::Mat getMatCopy(const cv::Mat& image);
