// Brackets whose files carry no exposure data: the steps between neighbouring frames are measured
// from the pixels both expose well, through the merge's response curve, and fall back to one EV
// where too few pixels qualify.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "HdrTestUtil.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/fusion/ResponseCurve.h"

namespace {

struct Frames {
    std::vector<pfs::Frame*> list;
    ~Frames() { PfsFrameClean(list); }
};

// The frame value whose response is x: the inverse of the merge's curves, written out.
float inverse(int32_t type, double x) {
    if (type == RESPONSE_GAMMA) return static_cast<float>(std::pow(std::max(0.0, x - 0.0001), 1.0 / 1.7));
    return static_cast<float>(x);
}

// A textured scene over five stops, with a dark object that stands elsewhere in the brighter
// frame (motion the median must not follow).
double radiance(int x, int y, int c, bool objectLeft) {
    const double base = 0.01 * std::pow(2.0, 5.0 * x / 160.0) * (1.0 + 0.3 * std::sin(0.4 * y + c));
    const bool object = y > 30 && y < 70 && (objectLeft ? x < 40 : (x > 100 && x < 140));
    return object ? base * 0.05 : base;
}

// Frames of a known step through the merge's own curve: response(value) is radiance x time,
// clipped at 1, so the measured step must be log2 of the ratio of the times.
TEST(MeasuredExposureStep, KnownStepsThroughTheResponse) {
    struct Case {
        int32_t response;
        double step;  // EV
    };
    for (const Case c : {Case{RESPONSE_GAMMA, 0.5}, Case{RESPONSE_GAMMA, 2.0}, Case{RESPONSE_GAMMA, 3.0},
                         Case{RESPONSE_LINEAR, 1.0}, Case{RESPONSE_LINEAR, 2.5}}) {
        SCOPED_TRACE("response " + std::to_string(c.response) + ", step " + std::to_string(c.step));
        const double t[2] = {1.0, std::pow(2.0, c.step)};
        Frames f;
        for (int k = 0; k < 2; ++k)
            f.list.push_back(hdrtest::makeFrame(160, 100, [&](int x, int y, int ch) {
                return inverse(c.response, std::min(1.0, radiance(x, y, ch, k == 0) * t[k]));
            }));
        const float step = measuredExposureStep(f.list[0], f.list[1], ResponseCurve(c.response));
        // Within the 4096-step table's resolution.
        EXPECT_NEAR(step, c.step, 0.02);
    }
}

// Frames that share no well-exposed pixel (one near black, one clipped) tell no step.
TEST(MeasuredExposureStep, NoStepWithoutCommonWellExposedPixels) {
    Frames f;
    f.list.push_back(hdrtest::constantFrame(64, 48, 0.01f));
    f.list.push_back(hdrtest::constantFrame(64, 48, 0.99f));
    EXPECT_TRUE(std::isnan(measuredExposureStep(f.list[0], f.list[1], ResponseCurve(RESPONSE_GAMMA))));
}

// Files without exposure data: a bracket whose neighbours share no well-exposed pixel keeps one
// EV a step; the shared car bracket (downscaled copies, no EXIF) is measured, both of its steps
// alike (the camera is 2 EV a step, about 3.8 EV and more through the merge's gamma curve, never
// the 1 EV assumed before).
TEST(MeasuredExposureStep, FilesWithoutExposureData) {
    hdrtest::TempDir dir;
    {
        std::vector<std::string> paths;
        for (const int level : {250, 3}) {
            paths.push_back(dir.file("flat" + std::to_string(level) + ".png"));
            ASSERT_TRUE(cv::imwrite(paths.back(), cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(level))));
        }
        std::vector<float> evs;
        ASSERT_TRUE(sortPathsByEvsAndGetEvs(paths, evs));
        ASSERT_EQ(evs.size(), 2u);
        EXPECT_EQ(evs[0], -1.0f);
        EXPECT_EQ(evs[1], 0.0f);
        EXPECT_NE(paths[0].find("flat3"), std::string::npos);
    }
    std::vector<std::string> paths;
    for (int k = 2; k >= 0; --k) {
        const cv::Mat full = cv::imread(hdrtest::sharedBracketDir("MovingCar") + "/Grey_Image_00" + std::to_string(k) + ".bmp",
                                        cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(full.empty());
        cv::Mat small;
        cv::resize(full, small, cv::Size(full.cols / 4, full.rows / 4), 0, 0, cv::INTER_AREA);
        paths.push_back(dir.file("car" + std::to_string(k) + ".png"));
        ASSERT_TRUE(cv::imwrite(paths.back(), small));
    }
    std::vector<float> evs;
    ASSERT_TRUE(sortPathsByEvsAndGetEvs(paths, evs));
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_NE(paths[0].find("car0"), std::string::npos);
    EXPECT_NE(paths[2].find("car2"), std::string::npos);
    const double first = evs[1] - evs[0], second = evs[2] - evs[1];
    for (const double step : {first, second}) {
        EXPECT_GE(step, 3.5);
        EXPECT_LE(step, 5.5);
    }
    EXPECT_LT(std::fabs(first - second), 0.6);
}

}  // namespace
