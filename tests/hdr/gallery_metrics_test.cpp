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

TEST(GalleryMetrics, MeanDifferenceAndTheDarkestBlock) {
    // 64 x 40: one full row of two 32-pixel blocks, and 8 rows below them that no block holds.
    const cv::Mat b = grey(64, 40, 100);
    cv::Mat a = b.clone();
    a(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar::all(60));  // the right block 40 levels darker
    a.row(35).setTo(cv::Scalar::all(0));                      // a dark row outside every block
    EXPECT_DOUBLE_EQ(gallery::meanAbsoluteDifference(a, b), (1024.0 * 40 + 64.0 * 100) / (64 * 40));
    EXPECT_DOUBLE_EQ(gallery::worstBlockDarker(a, b), 40.0);
    EXPECT_DOUBLE_EQ(gallery::worstBlockDarker(b, a), 0.0);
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

// A stable wall in shade (radiance 0.01, lightly textured) with a dark doorway (radiance 0.0002)
// and a pale head (radiance 0.05), taken at exposure times 1, 4 and 16 by a camera with a 1/2.2
// power curve: the wall records about 31, 59 and 111, the doorway 5, 10 and 19 (black in the two
// darker frames), the head 65, 123 and 230. `headX` places the head's left edge (none: < 0);
// `lamp` adds a still pale lamp in the doorway's lower left corner, the same in every frame.
cv::Mat stableFrame(double time, int headX, bool lamp = true) {
    cv::Mat f(160, 320, CV_8UC3);
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            double radiance = 0.01 * (1.0 + 0.1 * std::sin(0.3 * c) * std::cos(0.2 * r));
            if (c >= 150 && c < 300 && r >= 20 && r < 140) radiance = 0.0002;
            if (lamp && c >= 160 && c < 180 && r >= 110 && r < 130) radiance = 0.05;
            if (headX >= 0 && c >= headX && c < headX + 40 && r >= 50 && r < 90) radiance = 0.05;
            f.at<cv::Vec3b>(r, c) = cv::Vec3b::all(
                cv::saturate_cast<uchar>(255.0 * std::pow(std::min(1.0, radiance * time), 1.0 / 2.2)));
        }
    return f;
}

TEST(GalleryMetrics, MotionEstimateSeesAPaleHeadThatOnlyTheBrighterFramesShowInFrontOfADarkDoorway) {
    // The head over the wall in the two darker frames (left edge at 20 and 60), over the doorway
    // in the brightest (at 200). There the darker frames show the doorway black, which stands for
    // anything up to black, and the brightest shows the head at 230, far above what black maps
    // to (about 26 from the middle frame): it came there. Comparing only pixels that both frames
    // of a pair expose well misses it.
    const std::vector<cv::Mat> frames = {stableFrame(1, 20), stableFrame(4, 60), stableFrame(16, 200)};
    const cv::Mat moved = gallery::motionEstimate(frames, 24, 0);
    EXPECT_EQ(moved.at<uchar>(70, 220), 255) << "the head in front of the doorway";
    EXPECT_EQ(moved.at<uchar>(70, 40), 255) << "the head's first place";
    EXPECT_EQ(moved.at<uchar>(70, 80), 255) << "its second place";
    // Still: the wall, the doorway black in two frames and dark in one, the pale lamp in it.
    EXPECT_EQ(moved.at<uchar>(140, 60), 0);
    EXPECT_EQ(moved.at<uchar>(40, 270), 0);
    EXPECT_EQ(moved.at<uchar>(120, 170), 0);
    // Nothing moved: nothing marked, whatever each frame shows black or clipped.
    EXPECT_EQ(cv::countNonZero(gallery::motionEstimate({stableFrame(1, 200), stableFrame(4, 200), stableFrame(16, 200)})), 0);
}

TEST(GalleryMetrics, MotionEstimateReadsEveryBlackAsAnythingUpToBlack) {
    // A still scene: grey (100 and 200) on the left, then two areas that the darker frame records
    // black in another order than the brighter one does (noise or flare in its deepest shadows):
    // the wider at 11 and 30, the narrower at 2 and 60. Matched by ranks, the darker frame's level
    // 2 + 2 maps to 30, its black level 12 + 2 to 60. Black stands for anything up to what black
    // maps to, so 60 is no motion; read as level 2 it would be 30 levels off.
    auto frame = [](bool brighter) {
        cv::Mat f(64, 64, CV_8UC3);
        f.colRange(0, 16).setTo(cv::Scalar::all(brighter ? 200 : 100));
        f.colRange(16, 48).setTo(cv::Scalar::all(brighter ? 30 : 11));
        f.colRange(48, 64).setTo(cv::Scalar::all(brighter ? 60 : 2));
        return f;
    };
    EXPECT_EQ(cv::countNonZero(gallery::motionEstimate({frame(false), frame(true)}, 24, 0)), 0);
}

TEST(GalleryMetrics, MotionEstimateComparesTheFirstAndLastFramesToo) {
    // A wall lit from 0.003 on the left to 0.03 on the right, taken at times 1, 4 and 16 through
    // the 1/2.2 curve, and a patch of it that a soft shadow leaves gradually: 1.8 times brighter
    // in the middle frame, 2.5 times in the brightest. Through the curve the patch is 1.31 times
    // its surroundings' level in the middle frame and 1.52 times in the brightest. The wall there
    // (0.0157) records 38.6, 72.5 and 136.2; the patch 38.6, 94.7 and 206.6, where the middle
    // frame's 94.7 maps to 177.9 in the brightest: steps of 22 and 29 levels between neighbours,
    // of 70 between the first and the last. With a threshold of 36 only the first and last frames
    // tell that it changed.
    auto frame = [](int k, double patch) {
        const double time = std::pow(4.0, k);
        cv::Mat f(160, 320, CV_8UC3);
        for (int r = 0; r < f.rows; ++r)
            for (int c = 0; c < f.cols; ++c) {
                double radiance = 0.003 + 0.027 * c / 319.0;
                if (c >= 140 && c < 160 && r >= 70 && r < 90) radiance *= patch;
                f.at<cv::Vec3b>(r, c) = cv::Vec3b::all(
                    cv::saturate_cast<uchar>(255.0 * std::pow(std::min(1.0, radiance * time), 1.0 / 2.2)));
            }
        return f;
    };
    const cv::Mat moved = gallery::motionEstimate({frame(0, 1.0), frame(1, 1.8), frame(2, 2.5)}, 36, 0);
    EXPECT_EQ(moved.at<uchar>(80, 150), 255);
    cv::Mat near = cv::Mat::zeros(moved.size(), CV_8U);
    near(cv::Rect(136, 66, 28, 28)).setTo(255);
    EXPECT_EQ(cv::countNonZero(moved & ~near), 0);
    // The same change on a spot of 6 x 6 pixels is a speck, not motion.
    std::vector<cv::Mat> spot = {frame(0, 1.0), frame(1, 1.0), frame(2, 1.0)};
    spot[2](cv::Rect(60, 40, 6, 6)).setTo(cv::Scalar::all(255));
    EXPECT_EQ(cv::countNonZero(gallery::motionEstimate(spot, 24, 0)), 0);
}

TEST(GalleryMetrics, MotionEstimateTakesNoFramesBlackBorderForMotion) {
    // The brightest frame of a still bracket padded with four black columns on the left and two
    // black rows on top, as an earlier alignment leaves it: no picture there, no motion.
    std::vector<cv::Mat> frames = {stableFrame(1, 200), stableFrame(4, 200), stableFrame(16, 200)};
    frames[2].colRange(0, 4).setTo(cv::Scalar::all(0));
    frames[2].rowRange(0, 2).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(gallery::motionEstimate(frames)), 0);
    // The border is those lines and `margin` more; nothing else of the frame.
    const cv::Mat border = gallery::blackBorder(frames[2], 3);
    EXPECT_EQ(cv::countNonZero(border), 7 * 160 + 5 * (320 - 7));
    EXPECT_EQ(border.at<uchar>(80, 6), 255);
    EXPECT_EQ(border.at<uchar>(80, 7), 0);
    EXPECT_EQ(border.at<uchar>(4, 80), 255);
    EXPECT_EQ(border.at<uchar>(5, 80), 0);
    // A dark scene at the edge is no border: wider than a twentieth of the frame (here 16
    // columns), or without a step to the picture.
    cv::Mat wide = stableFrame(1, 200);
    wide.colRange(0, 20).setTo(cv::Scalar::all(6));
    EXPECT_EQ(cv::countNonZero(gallery::blackBorder(wide, 3)), 0);
    cv::Mat soft = stableFrame(1, 200);
    for (int c = 0; c < 8; ++c) soft.col(c).setTo(cv::Scalar::all(2 * c));
    EXPECT_EQ(cv::countNonZero(gallery::blackBorder(soft, 3)), 0);
}

TEST(GalleryMetrics, MotionEstimateTakesInTheStillMiddleOfAnObjectThatOverlapsItself) {
    // A plain pale square of 80 pixels moved 20 down and 20 to the right over the wall: where its
    // two places overlap, both frames show it and agree, yet it moved there, and what did not
    // overlap encloses that middle.
    auto frame = [](double time, int left, int top) {
        cv::Mat f = stableFrame(time, -1, false);
        cv::rectangle(f, cv::Rect(left, top, 80, 80), cv::Scalar::all(255.0 * std::pow(0.05 * time, 1.0 / 2.2)),
                      cv::FILLED);
        return f;
    };
    const int grow = 12;
    const cv::Mat moved = gallery::motionEstimate({frame(1, 30, 30), frame(4, 50, 50)}, 24, grow);
    EXPECT_EQ(moved.at<uchar>(80, 40), 255) << "uncovered";
    EXPECT_EQ(moved.at<uchar>(120, 120), 255) << "covered";
    EXPECT_EQ(moved.at<uchar>(80, 80), 255) << "the middle, where both frames show the square";
    EXPECT_EQ(cv::countNonZero(moved), cv::countNonZero(moved(cv::Rect(30 - grow - 2, 30 - grow - 2, 100 + 2 * grow + 4,
                                                                        100 + 2 * grow + 4))))
        << "marked beyond the square's places";
    // Moved sideways only, the middle reaches the wall above and below it: not enclosed.
    const cv::Mat sideways = gallery::motionEstimate({frame(1, 30, 40), frame(4, 50, 40)}, 24, grow);
    EXPECT_EQ(sideways.at<uchar>(80, 80), 0);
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

// The box measure of ghost removal: a picture and a brighter, flatter copy of it correlate fully
// (the measure is blind to brightness and contrast), a copy with the pattern moved by half its
// period correlates negatively, and a box takes the best frame's score. Shares count pixels by
// their CIE Lab values: pure red (a* about 80) and a grey (chroma 0) in a box half of each.
TEST(GalleryMetrics, BoxScoresAndLabSharesMeasureWhatAPhotographerSees) {
    cv::Mat a(40, 60, CV_8UC3), brighter(40, 60, CV_8UC3), moved(40, 60, CV_8UC3);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const double v = 0.5 + 0.4 * std::sin(0.5 * x);
            const double w = 0.5 + 0.4 * std::sin(0.5 * (x + 2 * 3.14159265358979 / 0.5 / 2.0));
            a.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(std::lround(200 * v)));
            brighter.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(std::lround(100 + 100 * v)));
            moved.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(std::lround(200 * w)));
        }
    const cv::Rect box(5, 5, 50, 30);
    EXPECT_NEAR(gallery::lumaCorrelation(a, brighter, box), 1.0, 0.01);
    EXPECT_LT(gallery::lumaCorrelation(a, moved, box), -0.9);
    EXPECT_NEAR(gallery::boxFromOneFrame(a, {moved, brighter}, box), gallery::lumaCorrelation(a, brighter, box), 1e-12);
    EXPECT_EQ(gallery::lumaCorrelation(a, cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(90)), box), 0.0) << "a flat box";

    cv::Mat half(10, 10, CV_8UC3, cv::Scalar(128, 128, 128));
    half(cv::Rect(0, 0, 5, 10)).setTo(cv::Scalar(0, 0, 255));
    EXPECT_DOUBLE_EQ(gallery::redShare(half, {0, 0, 10, 10}, 30.0), 0.5);
    EXPECT_DOUBLE_EQ(gallery::chromaShare(half, {0, 0, 10, 10}, 20.0), 0.5);
    EXPECT_DOUBLE_EQ(gallery::redShare(half, {5, 0, 5, 10}, 30.0), 0.0);
    EXPECT_DOUBLE_EQ(gallery::chromaShare(half, {2, 0, 4, 10}, 20.0), 0.75);
}
