// Brackets whose files carry no exposure data: the steps between neighbouring frames are measured
// from the pixels both expose well, through the assumed camera response that the merge then
// linearises the frames with, and fall back to one EV where too few pixels qualify.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "HdrTestUtil.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/MakeHDR.h"
#include "hdr/fusion/ResponseCurve.h"
#include "image/ColorSpace.h"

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
// alike. Its camera is 2 EV a step and near-linear; through the merge's gamma curve the steps
// measured more than twice that (4.5 and 4.8 EV), and the assumed camera response, linear light
// in the working encoding's toe, may read a near-linear file's dark values as steeper than they
// are, but by less: between the camera's 2 EV and 1.75 times it.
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
        EXPECT_GE(step, 2.0);
        EXPECT_LE(step, 3.5);
    }
    EXPECT_LT(std::fabs(first - second), 0.6);
}

// sRGB's encoding function, which an untagged 8-bit file is read with.
double srgbEncoded(double linear) {
    const double x = std::clamp(linear, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

// An 8-bit file without exposure data of what a camera following sRGB records of `radiance`
// (linear R, G, B at x, y) exposed for `time`; a JPEG of quality 90 when `jpeg`.
void writeSrgbFrame(const std::string& path, int w, int h, double time, bool jpeg,
                    const std::function<double(int, int, int)>& radiance) {
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                px[(std::size_t(y) * w + x) * 3 + c] =
                    static_cast<unsigned char>(std::lround(255.0 * srgbEncoded(radiance(x, y, c) * time)));
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    if (jpeg) spec.attribute("Compression", "jpeg:90");
    ASSERT_TRUE(out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
    ASSERT_TRUE(out->close());
}

// Night frames lie in the toe of their encoding, where sRGB, the working encoding and the assumed
// camera response are all linear light: two frames of a dark street (values up to 4 % of white
// in the brighter one, a few lamps clipped in both) from a camera that follows sRGB measure
// their true step. 8-bit rounding and JPEG's round-off move the mean of the middle half of the
// log ratios by a few hundredths of an EV. Through the merge's gamma curve they measured 1.7
// times their steps.
TEST(MeasuredEvs, NightFramesOfACameraThatFollowsItsColourSpace) {
    for (const double step : {0.5, 1.0, 2.0})
        for (const bool jpeg : {false, true}) {
            SCOPED_TRACE(std::to_string(step) + " EV" + (jpeg ? ", JPEG" : ", PNG"));
            const int w = 240, h = 160;
            auto street = [&](int x, int y, int c) {
                if ((x / 12 + y / 12) % 17 == 0) return 50.0;  // lamps
                const double u = 0.5 + 0.5 * std::sin(0.11 * x + 0.6 * std::sin(0.07 * y)) * std::cos(0.09 * y);
                const double tint[3] = {1.0, 0.85, 0.7};
                return 0.04 * std::pow(2.0, -5.0 * u) * tint[c];
            };
            hdrtest::TempDir dir;
            std::vector<std::string> paths = {dir.file(std::string("bright.") + (jpeg ? "jpg" : "png")),
                                              dir.file(std::string("dark.") + (jpeg ? "jpg" : "png"))};
            writeSrgbFrame(paths[0], w, h, 1.0, jpeg, street);
            writeSrgbFrame(paths[1], w, h, std::pow(2.0, -step), jpeg, street);
            std::vector<float> evs;
            ASSERT_TRUE(sortPathsByEvsAndGetEvs(paths, evs));
            ASSERT_EQ(evs.size(), 2u);
            EXPECT_NE(paths[0].find("dark"), std::string::npos);
            EXPECT_NEAR(evs[1] - evs[0], step, 0.05);
        }
}

// Samples of a frame of `pixels` grey pixels, pixel i at value(i).
ExposureSamples greySamples(std::size_t pixels, const std::function<float(std::size_t)>& value) {
    ExposureSamples s;
    s.width = pixels;
    s.height = 1;
    for (std::size_t i = 0; i < pixels; ++i) s.rgb.insert(s.rgb.end(), 3, value(i));
    return s;
}

float stepBetween(const ExposureSamples& darker, const ExposureSamples& brighter) {
    const std::vector<float> evs = measuredEvs({&darker, &brighter});
    return evs.size() == 2 ? evs[1] - evs[0] : -1.0f;
}

// Frames that differ in exposure are never 0 EV apart. A step of a fiftieth of an EV leaves most
// 8-bit values where they were, and the median of the ratios at 0; the frames as a whole then
// tell the step: the log ratio of their summed responses, which for values in the encoding's toe
// (where the assumed response is linear) is that of their summed values. Where the few pixels
// both frames expose well say the brighter frame is darker (a cloud moved), the frames as a whole
// tell it too. Only frames of one brightness stay 0 apart.
TEST(MeasuredEvs, AStepIsNeverZeroBetweenFramesThatDifferInExposure) {
    const std::size_t n = 20000;
    // Working values below 0.19, the encoding's toe.
    auto ramp = [&](std::size_t i) { return 0.04f + 0.14f * float(i % 1000) / 1000.0f; };
    auto quantised = [](float v) { return std::round(v * 255.0f) / 255.0f; };
    const ExposureSamples a = greySamples(n, [&](std::size_t i) { return quantised(ramp(i)); });
    const ExposureSamples b = greySamples(n, [&](std::size_t i) { return quantised(ramp(i) * std::exp2(0.02f)); });
    double sumA = 0.0, sumB = 0.0;
    for (std::size_t i = 0; i < n; ++i) sumA += a.rgb[3 * i], sumB += b.rgb[3 * i];
    ASSERT_GT(sumB, sumA);
    EXPECT_NEAR(stepBetween(a, b), std::log2(sumB / sumA), 0.002);

    // Half the pixels well exposed, a shade darker in the brighter frame; the other half dark in
    // both, much brighter in the brighter frame (still below the well-exposed range).
    const ExposureSamples c = greySamples(n, [](std::size_t i) { return i % 2 ? 0.30f : 0.005f; });
    const ExposureSamples d = greySamples(n, [](std::size_t i) { return i % 2 ? 0.295f : 0.028f; });
    // The assumed response of the frames as a whole, summed by hand.
    const double whole = std::log2((assumedCameraResponse()(0.295f, RESPONSE_CHANNEL_R) +
                                    assumedCameraResponse()(0.028f, RESPONSE_CHANNEL_R)) /
                                   (assumedCameraResponse()(0.30f, RESPONSE_CHANNEL_R) +
                                    assumedCameraResponse()(0.005f, RESPONSE_CHANNEL_R)));
    ASSERT_GT(whole, 0.0);
    EXPECT_NEAR(stepBetween(c, d), whole, 1e-4);

    EXPECT_EQ(stepBetween(a, a), 0.0f);
}

// The darkest frame of a night bracket shows little but its lights. A few hundred well-exposed
// pixels of a frame agree on their step; a hundred are too few to tell one, and the step stays
// 1 EV, as it does for frames without a well-exposed pixel in common. 200000 samples, the lit
// pixels 2 EV apart in the toe.
TEST(MeasuredEvs, AFewHundredWellExposedPixelsTellAStep) {
    const std::size_t n = 200000;
    struct Case {
        std::size_t lit;
        float expected;
    };
    for (const Case c : {Case{100, 1.0f}, Case{600, 2.0f}}) {
        SCOPED_TRACE(std::to_string(c.lit) + " lit pixels");
        auto lit = [&](std::size_t i) { return i % (n / c.lit) == 0 && i / (n / c.lit) < c.lit; };
        const ExposureSamples a = greySamples(n, [&](std::size_t i) { return lit(i) ? 0.04f : 0.0f; });
        const ExposureSamples b = greySamples(n, [&](std::size_t i) { return lit(i) ? 0.16f : 0.001f; });
        EXPECT_NEAR(stepBetween(a, b), c.expected, 0.01f);
    }
}

// The value in the working encoding whose assumed camera response is `x`: the inverse of its
// table, between levels.
double assumedCameraValue(double x) {
    const float* t = assumedCameraResponse().table(RESPONSE_CHANNEL_G);
    const float* hi = std::lower_bound(t, t + kResponseLevels, static_cast<float>(x));
    if (hi == t) return 0.0;
    if (hi == t + kResponseLevels) return 1.0;
    return (double(hi - t) - 1.0 + (x - hi[-1]) / (double(hi[0]) - hi[-1])) / (kResponseLevels - 1);
}

// The merge puts the frames together through the response their steps were measured on, so every
// frame gives a pixel the radiance its neighbours give it and no seam shows where the merge hands
// pixels over from one frame to the next. A grey ramp rising 12 EV from left to right, recorded
// in three frames 2 EV apart without exposure data by a camera whose curve is the assumed one
// (stored as sRGB files, as the loader reads them back): the merged row, log2, less the ramp's own
// rise, is level from a third of the way in, where the frame each column comes from holds it in
// 8-bit steps of at most a twentieth of an EV: averaged over 9 columns, it changes by less than
// 0.08 EV over 20. Through the gamma curve of a merge with exposure data, with these steps, each
// hand-over left a step of 0.3 EV.
TEST(MergeWithoutExposureData, ARampShowsNoSeamWhereTheFramesHandOver) {
    const int w = 600, h = 4;
    hdrtest::TempDir dir;
    std::vector<std::string> paths;
    auto ramp = [&](int x, int, int) { return std::pow(2.0, -12.0 + 12.0 * x / (w - 1)); };
    for (int k = 0; k < 3; ++k) {
        paths.push_back(dir.file("ramp" + std::to_string(k) + ".png"));
        const double t = std::pow(4.0, k);
        writeSrgbFrame(paths.back(), w, h, 1.0, false, [&](int x, int y, int c) {
            return qv::workingCurveToLinear(assumedCameraValue(std::min(1.0, ramp(x, y, c) * t)));
        });
    }
    QVHDRProcessorSettings settings;
    ARGBBuffer merged;
    std::vector<float> evs;
    std::string error;
    ASSERT_TRUE(runHDRMerge(paths, settings, {}, merged, evs, [](std::size_t, const std::string&, const pfs::Frame*, float) {},
                            &error))
        << error;
    std::unique_ptr<float, decltype(&std::free)> own(merged.data, &std::free);
    ASSERT_EQ(merged.width, std::size_t(w));
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_NEAR(evs[1] - evs[0], 2.0, 0.05);
    EXPECT_NEAR(evs[2] - evs[1], 2.0, 0.05);
    const float* row = merged.data + std::size_t(h / 2) * w * 4;
    // The residual, averaged over 9 columns against the 8-bit steps.
    auto level = [&](int x) {
        double sum = 0.0;
        for (int k = x - 4; k <= x + 4; ++k) sum += std::log2(row[k * 4 + 2]) - 12.0 * k / (w - 1);
        return sum / 9.0;
    };
    double worst = 0.0;
    int at = -1;
    for (int x = w / 3; x + 24 < w; ++x) {
        const double change = std::fabs(level(x + 20) - level(x));
        if (change > worst) worst = change, at = x;
    }
    EXPECT_LT(worst, 0.08) << "from column " << at << " on";
}

}  // namespace
