// Tile-by-tile misregistration by phase correlation of exposure-normalised luma: the sign and
// size of a known sub-pixel shift, across exposures, and the tiles that cannot be measured.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/align/TileRegistration.h"

namespace {

const std::string kTilePhoto = std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse2.jpg";

cv::Mat photoLuma() {
    cv::Mat bgr = cv::imread(kTilePhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    cv::Mat f;
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    return lumaOfBGR(f);
}

// The image's content moved by d: out(x) = in(x - d), bicubic.
cv::Mat tileMoved(const cv::Mat& in, cv::Point2d d, double gain = 1.0) {
    cv::Mat out;
    const cv::Matx23d m(1, 0, d.x, 0, 1, d.y);
    cv::warpAffine(in, out, m, in.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    out *= gain;
    cv::min(out, 1.0, out);
    return out;
}

TEST(TileRegistration, MeasuresAKnownShiftWithItsSign) {
    const cv::Mat a = photoLuma();
    ASSERT_FALSE(a.empty());
    for (const cv::Point2d d : {cv::Point2d(0.3, -0.2), cv::Point2d(-2.6, 1.4), cv::Point2d(7.25, 3.5)}) {
        // A darker exposure of the same scene, as the next frame of a bracket.
        const cv::Mat b = tileMoved(a, d, 0.6);
        const auto shift = measureTile(a, b, cv::Rect(380, 120, 128, 128));
        ASSERT_TRUE(shift) << d;
        EXPECT_NEAR(shift->shift.x, d.x, 0.05) << d;
        EXPECT_NEAR(shift->shift.y, d.y, 0.05) << d;
        // Resampled back through the homography that undoes the move, nothing is left.
        const cv::Matx33d bToA(1, 0, -d.x, 0, 1, -d.y, 0, 0, 1);
        const auto grid = tileShifts(a, b, bToA, 128, 6, 4);
        ASSERT_GE(grid.size(), 12u) << d;
        for (const TileShift& t : grid) EXPECT_LT(std::hypot(t.shift.x, t.shift.y), 0.05) << d << " at " << t.centre;
    }
}

TEST(TileRegistration, FlatClippedOrBlackTilesAreNotMeasured) {
    const cv::Mat a = photoLuma();
    ASSERT_FALSE(a.empty());
    const cv::Rect r(380, 120, 128, 128);
    for (const float level : {0.0f, 0.5f, 1.0f}) {
        cv::Mat b = a.clone();
        b(r).setTo(level);
        EXPECT_FALSE(measureTile(a, b, r)) << level;
    }
    // An overexposed frame: most of the tile clipped.
    EXPECT_FALSE(measureTile(a, tileMoved(a, {0, 0}, 8.0), r));
}

}  // namespace
