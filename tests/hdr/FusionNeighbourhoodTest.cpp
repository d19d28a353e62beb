// How the fusion hands a pixel from one frame to the next near clipping: by the brightest channel
// around the pixel, held between the pixel's own and a small margin above it, so that a sky whose
// brightest channel sits in the fade keeps its frames' own noise instead of switching between
// frames at every JPEG block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "HdrTestUtil.h"
#include "hdr/core/Frame.h"
#include "hdr/fusion/DebevecFusion.h"

using hdrtest::makeFrame;
using hdrtest::OwnedFrame;
using hdrtest::OwnedFrames;

namespace {

// A frame's level over one row.
std::vector<float> levelRow(const pfs::Frame* frame, int y) {
    const ConstRGBPlanes p = PfsGetRGB(frame);
    const std::size_t w = static_cast<std::size_t>(frame->getWidth()), h = static_cast<std::size_t>(frame->getHeight());
    const FusionClipLevels levels(1, w, h, [&](std::size_t, std::size_t row, float* m) {
        brightestSamples(p.r, p.g, p.b, row * w, w, m);
    });
    std::vector<float> out(w);
    const FusionClipLevels::Row around = levels.row(static_cast<std::size_t>(y));
    for (std::size_t x = 0; x < w; ++x) out[x] = around.at(0, x);
    return out;
}

// A bright speck on grey, at a pixel the levels take as a sample: the level is the speck's over
// the speck's own cell of 4 x 4 pixels, falls off from there, and three cells away it is the
// grey's again. Sizes that are no multiple of the cell, and a picture of one pixel, behave alike.
TEST(FusionClipLevels, ASpeckRaisesTheLevelOnlyAroundItself) {
    struct Case {
        int w, h, speckX, speckY;
    };
    const int s = static_cast<int>(FusionClipLevels::kSampleStep);
    for (const Case c : {Case{61, 9, 7 * s, s}, Case{33, 33, 0, 0}, Case{10, 7, 2 * s, s}, Case{1, 1, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedFrame f(makeFrame(c.w, c.h, [&](int x, int y, int ch) {
            return x == c.speckX && y == c.speckY ? (ch == 1 ? 0.97f : 0.6f) : 0.5f;
        }));
        const std::vector<float> row = levelRow(f.get(), c.speckY);
        for (int x = 0; x < c.w; ++x) {
            const int cells = std::abs(x / 4 - c.speckX / 4);
            if (cells == 0) EXPECT_NEAR(row[x], 0.97f, 2e-5f) << x;
            if (cells >= 3) EXPECT_NEAR(row[x], 0.5f, 2e-5f) << x;
            EXPECT_GE(row[x], 0.5f - 2e-5f) << x;
            EXPECT_LE(row[x], 0.97f + 2e-5f) << x;
            // Falling off away from the speck, on both sides.
            if (x > 0 && x / 4 > c.speckX / 4) EXPECT_LE(row[x], row[x - 1] + 1e-6f) << x;
            if (x > 0 && x / 4 <= c.speckX / 4) EXPECT_GE(row[x], row[x - 1] - 1e-6f) << x;
        }
    }
}

// Two frames 2 EV apart (t = 1 and 4) through a linear response, the brighter one grey at `own`
// with a bright speck, the darker one half as bright again as that would say, so that every share
// shows in the result. Each pixel's share from the brighter frame comes from its level held
// between its own brightest channel and 0.02 above. At the speck: what its own value allows, also
// where the levels' samples miss it (nothing when it clips). Right of it: the share at own + 0.02
// where the samples see the speck (it is far brighter than the margin), at own where they miss
// it. Far from it: the share at own. A pixel well below the fade keeps all of its frame whatever
// shines beside it.
TEST(DebevecFusion, AHighlightNearbyMovesAPixelsShareByTheMarginAtMost) {
    const ResponseCurve linear(RESPONSE_LINEAR);
    struct Case {
        float own, speckValue;
        int speckX, speckY;
        double speck, beside, far;  // the brighter frame's share
    };
    // A speck the levels take as a sample, and one beside it that they miss.
    const int seenX = 7 * static_cast<int>(FusionClipLevels::kSampleStep), seenY = 2 * static_cast<int>(FusionClipLevels::kSampleStep);
    const int missedX = seenX + 1, missedY = seenY + 1;
    for (const Case c : {Case{0.80f, 0.97f, seenX, seenY, 0.0, 0.65, 0.75}, Case{0.50f, 0.97f, seenX, seenY, 0.0, 1.0, 1.0},
                         Case{0.74f, 0.97f, seenX, seenY, 0.0, 0.95, 1.0},
                         Case{0.80f, 0.97f, missedX, missedY, 0.0, 0.75, 0.75},
                         Case{0.50f, 0.90f, missedX, missedY, 0.25, 1.0, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.own) + " speck at " + std::to_string(c.speckX) + "," + std::to_string(c.speckY));
        const float dark = 1.5f * c.own / 4.0f;
        OwnedFrames f;
        f.list.push_back(makeFrame(64, 24, [&](int, int, int) { return dark; }));
        f.list.push_back(makeFrame(64, 24, [&](int x, int y, int) { return x == c.speckX && y == c.speckY ? c.speckValue : c.own; }));
        OwnedFrame out(computeFusionDebevec(linear, WeightFunction(FLAT), {{f.list[0], 1.0f}, {f.list[1], 4.0f}}, {}, nullptr));
        ASSERT_TRUE(out);
        const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out.get()));
        auto table = [](float v) { return std::floor(v * 4095.0 + 0.45) / 4095.0; };
        auto expected = [&](double share, float bright) { return share * table(bright) / 4.0 + (1.0 - share) * table(dark); };
        const int row = c.speckY * 64;
        EXPECT_NEAR(o.g[row + c.speckX], expected(c.speck, c.speckValue), 1e-5);
        EXPECT_NEAR(o.g[row + c.speckX + 1], expected(c.beside, c.own), 1e-5);
        EXPECT_NEAR(o.g[row + 60], expected(c.far, c.own), 1e-5);
        EXPECT_NEAR(o.g[2 * 64 + 4], expected(c.far, c.own), 1e-5);
    }
}

// The spread of a plane's pixels about their 3 x 3 mean over a box, against the box's mean: the
// fine detail of a flat area relative to its level.
double relativeFineDetail(const cv::Mat& plane, const cv::Rect& box) {
    cv::Mat mean;
    cv::blur(plane, mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Scalar m, sd;
    cv::meanStdDev((plane - mean)(box), m, sd);
    return sd[0] / cv::mean(plane(box))[0];
}

// A JPEG-coded frame (quality 90, 4:2:0) of a smooth sky, blue at the top to warm at the bottom,
// with a level of sensor noise, recorded at `exposure` through a gamma of 2.2.
cv::Mat skyFrame(double exposure, std::mt19937& rng) {
    std::normal_distribution<float> noise(0.0f, 0.7f);
    cv::Mat bgr(96, 160, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const double t = (y + 0.3 * x) / 144.0;
            const double rgb[3] = {0.10 + 0.08 * t, 0.12 + 0.02 * t, 0.19 - 0.03 * t};
            for (int c = 0; c < 3; ++c) {
                const double v = 255.0 * std::pow(std::min(1.0, rgb[c] * exposure), 1.0 / 2.2) + noise(rng);
                bgr.at<cv::Vec3b>(y, x)[2 - c] = cv::saturate_cast<uchar>(v);
            }
        }
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

// Two such frames 2 EV apart whose sky lies in the brighter frame's fade, merged as if they were
// 3 EV apart, as a bracket without exposure data can be when its camera's curve is not the
// merge's: the frames then disagree about the sky's radiance by half, and a share that follows
// each pixel's noise turned that disagreement into steps from block to block (the merged sky's
// fine detail came out at 1.7 times the noisier frame's). The merge keeps it within a tenth of
// the frames' own.
TEST(DebevecFusion, ASkyInTheFadeKeepsTheFramesNoiseAndTakesNoStepsBetweenThem) {
    std::mt19937 rng(11);
    const cv::Mat dark = skyFrame(1.0, rng), bright = skyFrame(4.0, rng);
    OwnedFrames f;
    for (const cv::Mat* m : {&dark, &bright}) {
        cv::Mat rgb;
        m->convertTo(rgb, CV_32FC3, 1.0 / 255.0);
        f.list.push_back(pfsFrameFromCVMat(rgb));
    }
    const ResponseCurve gamma(RESPONSE_GAMMA);
    OwnedFrame out(computeFusionDebevec(gamma, WeightFunction(FLAT), {{f.list[0], 1.0f}, {f.list[1], 8.0f}}, {}, nullptr));
    ASSERT_TRUE(out);
    // The brighter frame's sky is in the fade: its brightest channel between 0.75 and 0.95.
    const cv::Rect sky(8, 8, 144, 80);
    std::vector<cv::Mat> planes;
    cv::split(bright, planes);
    double low, high;
    cv::minMaxLoc(cv::max(cv::max(planes[0], planes[1]), planes[2])(sky), &low, &high);
    ASSERT_GT(low, 0.75 * 255);
    ASSERT_LT(high, 0.95 * 255);
    // Fine detail of the green plane, merged and each frame through the same response.
    auto linearGreen = [&](const pfs::Frame* frame) {
        const ConstRGBPlanes p = PfsGetRGB(frame);
        cv::Mat g(96, 160, CV_32F);
        for (int i = 0; i < 96 * 160; ++i) g.at<float>(i) = gamma(p.g[i], RESPONSE_CHANNEL_G);
        return g;
    };
    const double frames = std::max(relativeFineDetail(linearGreen(f.list[0]), sky), relativeFineDetail(linearGreen(f.list[1]), sky));
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(out.get()));
    const cv::Mat merged(96, 160, CV_32F, const_cast<float*>(m.g));
    const double fine = relativeFineDetail(merged, sky);
    EXPECT_LT(fine, 1.1 * frames) << "merged " << fine << ", frames up to " << frames;
}

}  // namespace
