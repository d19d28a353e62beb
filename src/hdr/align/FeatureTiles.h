#pragma once
// SIFT features of an image found tile by tile. OpenCV's SIFT builds its scale space on a copy of
// the whole image enlarged twice (about 235 bytes for every pixel of the input); over overlapping
// tiles only one tile's scale space is alive at a time, whatever the frame's size.
//
// The tiles' cores partition the image. Each tile is run with a margin of real pixels around its
// core, starts on a multiple of 32 pixels (so the scale space's halvings sample the same pixels as
// on the whole image) and keeps only the keypoints in its core whose descriptor window, widened by
// the blur's reach, lies inside its margin or against the image's own edge. The keypoints kept are
// then those of the whole image, found from the same pixels; the few large ones that reach past a
// margin are left out.

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

struct FeatureTile {
    cv::Rect core;  // the pixels whose keypoints this tile gives
    cv::Rect run;   // the core with its margin, clipped to the image: what the detector sees
};

// The tiles of an image of `size`, row after row, with cores of about `coreSide` pixels (a
// multiple of 32) and margins of `margin` pixels (a multiple of 32). One tile when the whole image
// fits in one run.
std::vector<FeatureTile> featureTiles(cv::Size size, int coreSide, int margin);

// Default tile sides: the scale space of one run stays near 60 MB.
constexpr int kFeatureTileCore = 384;
constexpr int kFeatureTileMargin = 64;

// Keypoints (and their descriptors, when `descriptors` is given) of an 8-bit grey image, in the
// order OpenCV's own detection sorts them.
void detectFeaturesInTiles(const cv::Ptr<cv::Feature2D>& detector, const cv::Mat& grey,
                           std::vector<cv::KeyPoint>& keypoints, cv::Mat* descriptors,
                           int coreSide = kFeatureTileCore, int margin = kFeatureTileMargin);

// Descriptors of given keypoints (rows in the keypoints' order), each computed in the tile whose
// core holds it. On a single tile the detector may drop keypoints as it describes them; over
// several, a tile that drops any leaves `descriptors` empty.
void describeFeaturesInTiles(const cv::Ptr<cv::Feature2D>& detector, const cv::Mat& grey,
                             std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors,
                             int coreSide = kFeatureTileCore, int margin = kFeatureTileMargin);
