// A bracket without exposure data merged as the photographer sees it (tone-mapped by a new
// layer's default adjustments, 8-bit sRGB, as the command line exports it) must look like the
// same bracket merged with its exposure times: night frames, whose pixels lie in a camera curve's
// toe, once merged 14 EV wide where the scene spans 9, far darker, with a dark block round every
// bright light. The two pictures lie within 8 levels of each other (mean absolute difference),
// and no 32-pixel block of the picture without data is darker by more than 15 levels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>

#include "../../bench/GalleryMetrics.h"
#include "RenderedMerge.h"
#include "foundation/TemporaryDirectory.h"

namespace {

// Merges `with` (files carrying their exposure times) and `without` (the same pixels in files
// without exposure data), keeps both pictures under test-output/exposure/ and holds the second
// to the first.
void expectMergedAlike(const std::vector<std::string>& with, const std::vector<std::string>& without,
                       const std::string& name) {
    const cv::Mat a = ghosttest::renderedMerge(with, false), b = ghosttest::renderedMerge(without, false);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(a.size(), b.size());
    const std::string out = std::string(ORVANE_TEST_OUTPUT_DIR) + "/exposure/";
    std::filesystem::create_directories(out);
    cv::imwrite(out + name + "-with-times.png", a);
    cv::imwrite(out + name + "-without-data.png", b);
    const double mad = gallery::meanAbsoluteDifference(b, a), darker = gallery::worstBlockDarker(b, a);
    std::printf("%s: mean grey %.1f without data, %.1f with times; %.2f levels apart; worst block %.1f darker\n",
                name.c_str(), cv::mean(b)[1], cv::mean(a)[1], mad, darker);
    EXPECT_LE(mad, 8.0);
    EXPECT_LE(darker, 15.0);
}

}  // namespace

// The shared NightStreet bracket (ten frames 1 EV apart whose JPEGs carry their times) against
// its pixels copied to PNG files without any metadata, all ten frames and every other one (2 EV a
// step).
TEST(ExposureStepsPicture, NightStreetWithoutItsTimesMergesAsWithThem) {
    const std::string set = std::string(ORVANE_SHARED_DATA) + "/brackets/NightStreet/";
    const char* names[] = {"DSC_0123", "DSC_0124", "DSC_0126", "DSC_0127", "DSC_0128",
                           "DSC_0129", "DSC_0131", "DSC_0132", "DSC_0133", "DSC_0135"};
    auto dir = qv::TemporaryDirectory::create("night-street");
    ASSERT_TRUE(dir);
    std::vector<std::string> with, without;
    for (const char* n : names) {
        with.push_back(set + n + ".jpg");
        const cv::Mat pixels = cv::imread(with.back(), cv::IMREAD_COLOR);
        ASSERT_FALSE(pixels.empty()) << with.back();
        without.push_back((dir->path() / (std::string(n) + ".png")).string());
        ASSERT_TRUE(cv::imwrite(without.back(), pixels));
    }
    expectMergedAlike(with, without, "NightStreet");
    std::vector<std::string> withHalf, withoutHalf;
    for (std::size_t i = 0; i < with.size(); i += 2) withHalf.push_back(with[i]), withoutHalf.push_back(without[i]);
    expectMergedAlike(withHalf, withoutHalf, "NightStreet-2EV");
}

namespace {

// A night street of our own (linear R, G, B): a faint sky, dark house fronts with lit windows,
// street lamps with their glow, and dark foliage, from about 2^-12 to 2^5 of the lamps' surround.
cv::Vec3d nightStreet(int x, int y, int w, int h) {
    auto hash = [](int a, int b) { return ((a * 73856093) ^ (b * 19349663)) & 1023; };
    const double sky = 0.003 * (1.0 + 2.0 * std::exp(-std::fabs(y - 0.4 * h) / (0.1 * h)));
    cv::Vec3d e(sky * 1.1, sky * 0.9, sky * 1.3);
    const int house = x / (w / 5), top = h / 5 + (hash(house, 7) % (h / 4));
    if (y > top && y < h * 4 / 5) {
        const double wall = 0.004 * (1.0 + 0.3 * std::sin(0.4 * x) * std::sin(0.3 * y));
        e = cv::Vec3d(wall, wall * 0.95, wall * 0.85);
        const int wx = (x % (w / 5)) / 14, wy = (y - top) / 18;
        const bool pane = (x % 14) > 3 && ((y - top) % 18) > 5;
        if (pane && hash(house * 31 + wx, wy) % 3 == 0) {
            const double lit = 0.05 * std::pow(2.0, (hash(wx, house * 17 + wy) % 8) * 0.75);
            e = cv::Vec3d(lit * 1.2, lit, lit * 0.6);
        }
    }
    if (x > w * 3 / 5 && y > h / 2) {  // foliage
        const double leaf = 0.5 + 0.5 * std::sin(0.23 * x + std::sin(0.19 * y) * 3) * std::cos(0.21 * y + std::sin(0.07 * x) * 2);
        const double l = 0.0008 + 0.01 * leaf * leaf;
        e = cv::Vec3d(l * 0.5, l, l * 0.4);
    }
    for (int k = 0; k < 3; ++k) {  // lamps
        const double lx = w * (0.2 + 0.3 * k), ly = h * (0.55 + 0.1 * (k % 2));
        const double r2 = (x - lx) * (x - lx) + (y - ly) * (y - ly);
        const double glow = r2 < 16 ? 40.0 : 0.5 * std::exp(-r2 / (2.0 * 30.0 * 30.0)) + 2.0 * std::exp(-r2 / 50.0);
        e += cv::Vec3d(glow * 1.1, glow * 0.9, glow * 0.6);
    }
    return e;
}

// A camera's curve from exposure (radiance x time, white at 1): a shoulder that rolls off towards
// white and a toe that holds the darkest values down, encoded as sRGB.
double cameraValue(double x) {
    x = std::max(0.0, x);
    const double k = 3.0;
    x = std::min(1.0, x * (1.0 + x / (k * k)) / (1.0 + x) * (1.0 + 1.0 / k) / (1.0 + 1.0 / (k * k)));
    x = x * x / (x + 0.01) * 1.01;
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

// A JPEG (quality 90) of the street exposed for `time` at the light level `light`, with its
// exposure time (and a bias of 0, as a camera's manual bracket carries) or without any exposure
// data. Times are whole seconds: OpenImageIO 2.4 writes a time below one second as infinite.
bool writeNightFrame(const std::string& path, int w, int h, int time, double light, bool exposureData) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3d e = nightStreet(x, y, w, h);
            for (int c = 0; c < 3; ++c)
                px[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(255.0 * cameraValue(e[c] * light * time)));
        }
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("Compression", "jpeg:90");
    if (exposureData) {
        spec.attribute("ExposureTime", static_cast<float>(time));
        spec.attribute("Exif:ExposureBiasValue", 0.0f);
    }
    return out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close();
}

}  // namespace

// A night bracket of another scene and another camera (a toe, a shoulder, JPEG): six frames 1 EV
// apart, and four 2 EV apart.
TEST(ExposureStepsPicture, AHeldOutNightBracketWithoutItsTimesMergesAsWithThem) {
    const int w = 480, h = 320;
    struct Case {
        const char* name;
        int frames;
        double step;
    };
    for (const Case c : {Case{"street-1EV", 6, 1.0}, Case{"street-2EV", 4, 2.0}}) {
        SCOPED_TRACE(c.name);
        auto dir = qv::TemporaryDirectory::create("night-bracket");
        ASSERT_TRUE(dir);
        std::vector<std::string> with, without;
        // The longest exposure 8 units of light, the shortest 8 / 2^(step x (frames - 1)).
        const int longest = 1 << int(c.step * (c.frames - 1));
        const double light = 8.0 / longest;
        for (int k = 0; k < c.frames; ++k) {
            const int time = longest >> int(c.step * k);
            with.push_back((dir->path() / ("with" + std::to_string(k) + ".jpg")).string());
            without.push_back((dir->path() / ("without" + std::to_string(k) + ".jpg")).string());
            ASSERT_TRUE(writeNightFrame(with.back(), w, h, time, light, true));
            ASSERT_TRUE(writeNightFrame(without.back(), w, h, time, light, false));
        }
        expectMergedAlike(with, without, c.name);
    }
}
