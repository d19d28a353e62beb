// The measures the merge gallery prints, on hand-made pictures whose answers are worked out by
// hand: a wrong measure would make every figure of the gallery wrong without anyone noticing.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../../bench/GalleryMetrics.h"

namespace {

cv::Mat grey(int w, int h, int v) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v, v)); }

TEST(GalleryMetrics, ChangedShareCountsOnlyStepsAboveTenLevels) {
    cv::Mat a = grey(10, 10, 100), b = a.clone();
    for (int i = 0; i < 7; ++i) b.at<cv::Vec3b>(0, i)[2] = 111;  // 11 levels in one channel: changed
    for (int i = 0; i < 3; ++i) b.at<cv::Vec3b>(5, i) = {110, 90, 110};  // 10 levels: not changed
    EXPECT_DOUBLE_EQ(gallery::changedShare(a, b), 0.07);
    // Among the first five rows only: 7 of 50.
    cv::Mat top = cv::Mat::zeros(10, 10, CV_8U);
    top.rowRange(0, 5).setTo(255);
    EXPECT_DOUBLE_EQ(gallery::changedShare(a, b, top), 7.0 / 50.0);
    EXPECT_DOUBLE_EQ(gallery::changedShare(a, b, top == 0), 0.0);
}

TEST(GalleryMetrics, HighFrequencyOfACheckerboardIsItsDistanceFromTheLocalMean) {
    // A one-pixel checkerboard of 100 and 140: each pixel's 3x3 mean holds itself and its four
    // diagonals (same value) and four neighbours (the other), so it lies 4/9 of 40 away.
    cv::Mat board(12, 12, CV_8UC3);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) board.at<cv::Vec3b>(r, c) = cv::Vec3b::all((r + c) % 2 ? 140 : 100);
    EXPECT_NEAR(gallery::highFrequencyRms(board, cv::Mat()), 160.0 / 9.0, 1e-3);
    // A flat half has none; the measure keeps to the mask.
    cv::Mat half = board.clone();
    half.colRange(0, 6).setTo(cv::Scalar::all(120));
    cv::Mat left = cv::Mat::zeros(12, 12, CV_8U);
    left.colRange(0, 5).setTo(255);
    EXPECT_NEAR(gallery::highFrequencyRms(half, left), 0.0, 1e-6);
    EXPECT_NEAR(gallery::highFrequencyRms(half, left == 0), 160.0 / 9.0 * std::sqrt(5.0 * 10.0 / (6.0 * 10.0)), 1.0);
}

TEST(GalleryMetrics, GridEdgeRatioSeesStepsOnTheEightPixelGrid) {
    // A ramp of one level a pixel with four more at every eighth pixel, across and down: steps of
    // 5 on the grid lines, 1 elsewhere.
    cv::Mat img(64, 64, CV_8UC3);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) img.at<cv::Vec3b>(r, c) = cv::Vec3b::all(c + 4 * (c / 8) + r + 4 * (r / 8));
    EXPECT_NEAR(gallery::gridEdgeRatio(img, cv::Mat()), 5.0, 1e-6);
    // Cropped four pixels into the frames' grid, the blocks fall between its lines: 8 steps of 1
    // on them per line, 7 of 5 and 48 of 1 off them.
    EXPECT_NEAR(gallery::gridEdgeRatio(img, cv::Mat(), 4, 4), 1.0 / (83.0 / 55.0), 1e-6);
    // A plain ramp has no grid.
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) img.at<cv::Vec3b>(r, c) = cv::Vec3b::all(c + r);
    EXPECT_NEAR(gallery::gridEdgeRatio(img, cv::Mat()), 1.0, 1e-6);
}

TEST(GalleryMetrics, WarmPixelsShownGreenAreCounted) {
    // sRGB orange (255, 128, 0) has a* about 43; grey has a* 0; (0, 200, 0) is green.
    cv::Mat dark(2, 4, CV_8UC3, cv::Scalar(0, 128, 255));
    dark.at<cv::Vec3b>(1, 3) = {128, 128, 128};
    const cv::Mat warm = gallery::warmMask(dark);
    EXPECT_EQ(cv::countNonZero(warm), 7);
    cv::Mat result = dark.clone();
    result.at<cv::Vec3b>(0, 0) = {0, 200, 0};
    result.at<cv::Vec3b>(0, 1) = {0, 200, 0};
    result.at<cv::Vec3b>(0, 2) = {100, 100, 100};  // grey: not green (a* 0)
    result.at<cv::Vec3b>(1, 3) = {0, 200, 0};      // green, but it was not warm
    EXPECT_DOUBLE_EQ(gallery::greenShare(result, warm), 2.0 / 7.0);
    EXPECT_DOUBLE_EQ(gallery::greenShare(dark, warm), 0.0);
}

TEST(GalleryMetrics, MotionEstimateFindsWhatMovedAcrossAnExposureStep) {
    // Two exposures of a textured gradient, the brighter one through another tone curve, and a
    // dark square that moved from (40, 40) to (120, 40): both places count as moved.
    auto frame = [](bool brighter, int squareX) {
        cv::Mat f(128, 192, CV_8UC3);
        for (int r = 0; r < 128; ++r)
            for (int c = 0; c < 192; ++c) {
                const double v = 30 + 0.6 * c + 0.3 * r + 6 * std::sin(0.4 * c);
                f.at<cv::Vec3b>(r, c) = cv::Vec3b::all(
                    cv::saturate_cast<uchar>(brighter ? 255 * std::pow(v / 255.0, 0.6) : v));
            }
        cv::rectangle(f, cv::Rect(squareX, 40, 24, 24), cv::Scalar::all(brighter ? 40 : 20), cv::FILLED);
        return f;
    };
    const int grow = 6;
    const cv::Mat moved = gallery::motionEstimate({frame(true, 120), frame(false, 40)}, 24, grow);
    EXPECT_EQ(moved.at<uchar>(52, 132), 255);
    EXPECT_EQ(moved.at<uchar>(52, 52), 255);
    cv::Mat near = cv::Mat::zeros(moved.size(), CV_8U);
    for (int x : {40, 120})
        cv::rectangle(near, cv::Rect(x - grow - 3, 40 - grow - 3, 24 + 2 * grow + 6, 24 + 2 * grow + 6), 255,
                      cv::FILLED);
    EXPECT_EQ(cv::countNonZero(moved & (near == 0)), 0) << "still texture marked as moved";
    // Nothing moved: nothing marked, though the tones differ.
    EXPECT_EQ(cv::countNonZero(gallery::motionEstimate({frame(false, 120), frame(true, 120)})), 0);
}

TEST(GalleryMetrics, MotionEstimateSeesABrightObjectThatTheBrighterFrameClips) {
    // A pale square (200 in the darker frame) that the brighter frame clips (255), moved from
    // (40, 40) to (120, 40) over a mid-grey ramp: its new place in the brighter frame is clipped
    // where the darker frame shows the ramp, which maps far below clipping.
    auto frame = [](bool brighter, int squareX) {
        cv::Mat f(128, 192, CV_8UC3);
        for (int r = 0; r < 128; ++r)
            for (int c = 0; c < 192; ++c) {
                const double v = 40 + 0.4 * c + 0.2 * r;
                f.at<cv::Vec3b>(r, c) = cv::Vec3b::all(cv::saturate_cast<uchar>(brighter ? v * 1.6 : v));
            }
        cv::rectangle(f, cv::Rect(squareX, 40, 24, 24), cv::Scalar::all(brighter ? 255 : 200), cv::FILLED);
        return f;
    };
    const cv::Mat moved = gallery::motionEstimate({frame(false, 40), frame(true, 120)}, 24, 0);
    EXPECT_EQ(moved.at<uchar>(52, 132), 255) << "the clipped square's new place";
    EXPECT_EQ(moved.at<uchar>(52, 52), 255) << "its old place";
    EXPECT_EQ(moved.at<uchar>(100, 100), 0);
    // Still, the brighter frame clipping the square where the darker one shows it bright: nothing.
    EXPECT_EQ(cv::countNonZero(gallery::motionEstimate({frame(false, 40), frame(true, 40)}, 24, 0)), 0);
}

TEST(GalleryMetrics, NewColourIsChromaNoWellExposedFrameShowsInThatHue) {
    // Flat pictures, so the 5 x 5 blur changes nothing and each case's share is 0 or 1. Lab
    // values worked out from the sRGB formulas (D65): (150, 110, 100) has chroma 18.7 at hue 39
    // degrees, (140, 118, 100) chroma 14.3, orange (180, 100, 40) chroma 53.9 at 59 degrees,
    // blue (60, 80, 180) 61.1 at -65, (200, 150, 40) 61.4 at 82, beige (180, 150, 120) 21.1 at
    // 71; the dark beige (30, 26, 22) has chroma 3.7 at its own lightness and 11.5 at the
    // beige's (hue 73).
    auto flat = [](cv::Vec3b rgb) { return cv::Mat(6, 6, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0])); };
    const cv::Vec3b grey{120, 120, 120}, orange{180, 100, 40}, blue{60, 80, 180};
    struct Case {
        const char* name;
        std::vector<cv::Vec3b> frames;
        cv::Vec3b result;
        double share;
    };
    const std::vector<Case> cases = {
        {"chroma 18.7 where the frame is grey", {grey}, {150, 110, 100}, 1.0},
        {"chroma 14.3 is not colour", {grey}, {140, 118, 100}, 0.0},
        {"blue where the frame is orange (124 degrees)", {orange}, blue, 1.0},
        {"yellower orange (23 degrees)", {orange}, {200, 150, 40}, 0.0},
        {"one frame of two shows it", {grey, orange}, {150, 110, 100}, 0.0},
        {"a dark frame's colour at the result's lightness", {{30, 26, 22}}, {180, 150, 120}, 0.0},
        {"no frame exposes it well (clipped, black)", {{255, 200, 150}, {5, 4, 3}}, blue, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> frames;
        for (const cv::Vec3b& f : c.frames) frames.push_back(flat(f));
        EXPECT_DOUBLE_EQ(gallery::newColourShare(frames, flat(c.result)), c.share);
    }
    // A blue stripe three pixels wide on a grey face: blurred 5 x 5, its middle is 3/5 of it,
    // (84, 96, 156), chroma 36; five pixels away nothing of it is left.
    const cv::Mat face(20, 20, CV_8UC3, cv::Scalar(120, 120, 120));
    cv::Mat result = face.clone();
    result.colRange(8, 11).setTo(cv::Scalar(180, 80, 60));
    const cv::Mat map = gallery::newColourMap({face}, result);
    EXPECT_EQ(map.at<uchar>(10, 9), 255);
    EXPECT_EQ(map.at<uchar>(10, 4), 0);
    EXPECT_EQ(map.at<uchar>(10, 14), 0);
}

}  // namespace
