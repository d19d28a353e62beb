#pragma once
// Registration of hand-held brackets. Every frame is matched against its neighbour in exposure
// order with SIFT features (FLANN KD-tree matching, ratio and symmetry tests, RANSAC homography),
// the pair homographies are chained to the middle frame, and all frames are resampled onto one
// canvas: the union of the warped frames, or with auto-crop the largest centred rectangle that
// every warped frame covers.
//
// Features are found on a downscaled grey copy of each frame, so large frames cost little more
// than small ones, and tile by tile (FeatureTiles.h), so the detector's scale space stays small;
// the homographies are scaled back and the warp runs at full resolution.
//
// Nothing here throws: OpenCV and libpfs errors are caught, a pair that cannot be registered (too
// few features, a flat frame, an implausible homography) is taken as not moved, and input that
// cannot be aligned at all (frames of different sizes, missing channels) comes back unchanged.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>

namespace pfs {
class Frame;
}
class QVHDRProgress;

// Aligns `frames` (at least two, one size, in exposure order) to the frame at index n / 2 and
// returns one frame per input, in input order, each of the canvas size, with channels X, Y, Z
// holding R, G, B and a copy of the input frame's tags. The input frames are consumed: each is
// either freed or handed back in the result, so the caller frees only the returned frames.
// `progress` (may be null) receives the alignment task's progress from 0 to 99.
std::vector<pfs::Frame*> alignFrames(std::vector<pfs::Frame*> frames, QVHDRProgress* progress,
                                     bool autoCrop);

// Registers image2 onto image1 (8-bit, one or three channels): `homography` receives the 3x3
// double matrix from image2 to image1 coordinates, or the identity together with false. The
// keypoints come in detected; computing their descriptors may drop some.
bool alignImagePair(const cv::Mat& image1, std::vector<cv::KeyPoint>& keypoints1,
                    const cv::Mat& image2, std::vector<cv::KeyPoint>& keypoints2,
                    cv::Mat& homography);

// SIFT keypoints of an 8-bit image.
std::vector<cv::KeyPoint> GetKeyPointsFromImage(const cv::Mat& image);

// Descriptors with their FLANN KD-tree index (four trees, L2 distance), the trees built from
// kAlignMatchingSeed: the index cv::FlannBasedMatcher builds on them after the calling thread's
// cv::theRNG() is set to that seed. A frame's index is built once and serves both its pairs.
constexpr unsigned kAlignMatchingSeed = 0x5eed;
struct MatchingIndex {
    cv::Mat descriptors;  // the index reads them in place
    std::shared_ptr<cv::flann::Index> index;  // null without descriptors
};
MatchingIndex buildMatchingIndex(const cv::Mat& descriptors);

// The two nearest neighbours (32 checks, sorted) of each of a's descriptors among b's (`forward`,
// indexed by a's rows) and of each of b's among a's (`backward`): the lists
// cv::FlannBasedMatcher::knnMatch gives with k = 2 on the same trees, found on all workers.
void knnMatchBothWays(const MatchingIndex& a, const MatchingIndex& b, std::vector<std::vector<cv::DMatch>>& forward,
                      std::vector<std::vector<cv::DMatch>>& backward);

// Distance-ratio test on per-query two-nearest-neighbour lists, in place: a list is emptied when
// it has fewer than two matches or its best distance is not below `ratio` times the second.
void pruneNNDR(std::vector<std::vector<cv::DMatch>>& matches, double ratio);

// Appends to `symmetric` every forward best match (query q in image 1, train t in image 2) whose
// backward list for t has q as its best match.
void symmetryTest(const std::vector<std::vector<cv::DMatch>>& forward,
                  const std::vector<std::vector<cv::DMatch>>& backward,
                  std::vector<cv::DMatch>& symmetric);

// The 8-bit copies of a pair of float BGR images. With both exposures 1 and display-referred
// input the values are scaled by 255; otherwise both are log-scaled over a common range.
void convert_to_8bit(const cv::Mat& in1, const cv::Mat& in2, cv::Mat& out1, cv::Mat& out2,
                     float exposure1, float exposure2, bool displayReferred);
// The 8-bit copy of one float image, through a 1/2.2 gamma when asked.
cv::Mat convert_to_8bit(const cv::Mat& in, bool applyGamma);
// Smallest and largest strictly positive value over all channels (1e10 and -1e10 when none).
void find_min_max(const cv::Mat& in, float& minimum, float& maximum);
cv::Mat convert_and_log_scale(const cv::Mat& in, float minValue, float maxValue, float exposure,
                              float gamma);

// Intersection of line ab with line cd (non-finite when they are parallel).
cv::Point2f intersect_lines(cv::Point2f a, cv::Point2f b, cv::Point2f c, cv::Point2f d);
// The largest rectangle with the frame's aspect ratio, centred on the warped frame's centre, that
// lies inside the warped quadrilateral `corners` (four points, the frame's extent in pixel-centre
// coordinates: (-0.5, -0.5), (w - 0.5, -0.5), (w - 0.5, h - 0.5), (-0.5, h - 0.5) mapped). Returns
// the pixel rectangle whose centres lie inside; the unmoved frame gives (0, 0, w, h). An empty
// rectangle when there are not four corners.
cv::Rect auto_crop(cv::Size2f size, const std::vector<cv::Point2f>& corners);

// Whether a pair homography found on the detection copies is kept: it must be agreed by a sound
// share of the symmetric matches (a quarter), and leave the pair's tiles less apart than leaving
// the frames as they are, by the median of the tile shifts on the copies' luma (TileRegistration.h).
// Otherwise the pair is taken as not moved, and `why` says why.
struct PairJudgement {
    bool kept = false;
    double residual = 0, identityResidual = 0;  // median tile shifts, pixels of the copies
    std::string why;
};
PairJudgement judgePairHomography(const cv::Mat& lumaA, const cv::Mat& lumaB, const cv::Matx33d& bToA,
                                  int agreeing, int matches);

// Diagnostics of the module, written at debug level.
void printAlignInfo(const std::ostringstream& report);

// The homographies that map each frame onto the reference frame n / 2 (identity for frames that
// could not be registered). Exposed for the canvas computation and for tests.
std::vector<cv::Matx33d> computeAlignmentHomographies(const std::vector<pfs::Frame*>& frames,
                                                      QVHDRProgress* progress = nullptr);

// The canvas of frames of `size` warped by `homographies`: the union of their pixels, or with
// `autoCrop` the intersection of their centred crops (empty when they share no pixel).
cv::Rect alignmentCanvas(cv::Size size, const std::vector<cv::Matx33d>& homographies,
                         bool autoCrop);
