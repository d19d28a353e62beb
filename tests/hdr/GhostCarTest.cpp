// Ghost removal on car brackets the engine has not seen: a still textured street (sky, brick
// front, road) and a car with a bright number plate that drives across it, three exposures two
// stops apart from a camera with a 1/2.2 power response, stored as JPEGs. Ghost removal must keep
// one car from one frame (no second car, no stray plate) and leave what does not move as the
// plain merge has it, also when the files' exposure values are slightly off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "HdrTestUtil.h"
#include "hdr/core/MakeHDR.h"
#include "hdr/core/QVHDRProcessorSettings.h"

namespace {

constexpr int kW = 320, kH = 200;
constexpr int kCarW = 90, kCarH = 44, kCarTop = 112;

struct Car {
    int left = 0;
    bool bright = false;  // a white car, or a dark blue one
};

bool inCar(const Car& car, int x, int y) {
    return x >= car.left && x < car.left + kCarW && y >= kCarTop && y < kCarTop + kCarH;
}

// Linear radiance of the street (R, G, B) with the car where given.
double radiance(int x, int y, int c, const std::optional<Car>& car) {
    if (car && inCar(*car, x, y)) {
        const int cx = x - car->left, cy = y - kCarTop;
        const bool plate = cy > kCarH - 14 && cy < kCarH - 5 && cx > kCarW / 2 - 14 && cx < kCarW / 2 + 14;
        const bool window = cy < 14 && cx > 12 && cx < kCarW - 12;
        if (plate) return 1.6;
        if (window) return 0.02;
        const double paint = car->bright ? 0.7 : 0.04;
        return paint * (c == 2 ? 1.4 : 1.0) * (1.0 + 0.15 * std::sin(0.3 * cx));
    }
    if (y < 40) return 3.0 * (1.0 + 0.1 * std::sin(0.05 * x + 0.1 * y)) * (c == 2 ? 1.2 : 1.0);
    if (y < 110) {
        const bool joint = (y % 10) < 2 || ((x + (y / 10) * 9) % 18) < 2;
        const bool pane = (x % 60) > 20 && (x % 60) < 44 && y > 55 && y < 95;
        const double tint[3] = {0.8, 0.55, 0.45};
        if (pane) return 0.03 + 0.01 * c;
        return (joint ? 0.12 : 0.35 + 0.1 * std::sin(0.9 * x) * std::cos(0.7 * y)) * tint[c] * 2.0;
    }
    const double grain = 0.5 + 0.5 * std::sin(1.7 * x + 2.3 * y) * std::sin(0.9 * x - 1.3 * y);
    return (0.1 + 0.06 * grain) * (1.0 + 0.02 * c);
}

// A JPEG frame (quality 90) of the scene at exposure time t, with an exposure bias when given.
void writeFrame(const std::string& path, double t, const std::optional<Car>& car, std::optional<float> bias) {
    std::vector<unsigned char> px(std::size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = std::pow(std::min(1.0, radiance(x, y, c, car) * t), 1.0 / 2.2);
                px[(std::size_t(y) * kW + x) * 3 + c] = static_cast<unsigned char>(std::lround(v * 255.0));
            }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(kW, kH, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("Compression", "jpeg:90");
    if (bias) spec.attribute("Exif:ExposureBiasValue", *bias);
    ASSERT_TRUE(out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
    out->close();
}

using Buffer = std::unique_ptr<float, decltype(&std::free)>;

Buffer merge(std::vector<std::string> paths, bool ghosts) {
    QVHDRProcessorSettings settings;
    settings.ghostReduction = ghosts;
    ARGBBuffer out;
    std::vector<float> evs;
    std::string error;
    const bool ok = runHDRMerge(paths, settings, {}, out, evs, [](std::size_t, const std::string&, const pfs::Frame*, float) {},
                                &error);
    EXPECT_TRUE(ok) << error;
    return Buffer(ok ? out.data : nullptr, &std::free);
}

// The 8-bit output of a merged value (a plain 1/2.2 display curve).
int level(float v) { return static_cast<int>(std::lround(255.0 * std::pow(std::clamp(v, 0.0f, 1.0f), 1.0f / 2.2f))); }

int worstDifference(const float* a, const float* b, std::size_t i) {
    int worst = 0;
    for (int c = 1; c < 4; ++c) worst = std::max(worst, std::abs(level(a[4 * i + c]) - level(b[4 * i + c])));
    return worst;
}

struct Case {
    const char* name;
    std::vector<int> lefts;  // the car's place in each frame, darkest first
    bool brightCar;
    std::vector<std::optional<float>> biases;  // none: no exposure data
    bool oneCar = true;                         // whether the car must show at one of its places
};

TEST(GhostCar, OneCarAndTheStillStreetAsThePlainMergeHasIt) {
    const std::vector<Case> cases = {
        {"dark car, no exposure data", {40, 115, 190}, false, {}},
        // The brightest frame clips this car whole and is still the one that shows most of the
        // area well, so the car stands there at its clipping level, which the merge cannot tell
        // from the road: only the street is checked.
        {"white car, no exposure data", {40, 115, 190}, true, {}, false},
        {"far apart, no exposure data", {10, 120, 230}, false, {}},
        // The files say -2, 0, +2 EV, which is off for the merge's curve, and further off here.
        {"dark car, exposure values slightly off", {230, 150, 70}, false, {-2.3f, 0.0f, 1.8f}},
        {"white car, exposure values slightly off", {30, 110, 190}, true, {-1.8f, 0.0f, 2.3f}},
    };
    const double times[3] = {0.25, 1.0, 4.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hdrtest::TempDir dir;
        std::vector<std::string> moving, still;
        for (int k = 0; k < 3; ++k) {
            const std::optional<float> bias = c.biases.empty() ? std::nullopt : c.biases[k];
            moving.push_back(dir.file("car" + std::to_string(k) + ".jpg"));
            writeFrame(moving.back(), times[k], Car{c.lefts[k], c.brightCar}, bias);
            still.push_back(dir.file("street" + std::to_string(k) + ".jpg"));
            writeFrame(still.back(), times[k], std::nullopt, bias);
        }
        const Buffer plain = merge(moving, false), deghosted = merge(moving, true), street = merge(still, false);
        ASSERT_TRUE(plain && deghosted && street);
        // Still: every pixel more than 12 pixels from any place of the car.
        std::size_t stillPixels = 0, changed = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool nearCar = false;
                for (const int left : c.lefts)
                    nearCar = nearCar || (x >= left - 12 && x < left + kCarW + 12 && y >= kCarTop - 12 && y < kCarTop + kCarH + 12);
                if (nearCar) continue;
                ++stillPixels;
                changed += worstDifference(plain.get(), deghosted.get(), std::size_t(y) * kW + x) > 10;
            }
        ASSERT_GT(stillPixels, std::size_t(kW * kH / 3));
        std::printf("%s: ghost removal changed %.2f %% of the still pixels by more than 10 levels\n", c.name,
                    100.0 * double(changed) / double(stillPixels));
        EXPECT_LE(double(changed), 0.01 * double(stillPixels))
            << changed << " of " << stillPixels << " still pixels changed by more than 10 levels";

        // The car shows at exactly one of its places (at least two of roof, body and plate), and
        // the street whole at the others: no second car, no stray plate.
        auto differs = [&](const float* image, int x, int y) {
            int sum = 0, n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx, ++n)
                    sum += worstDifference(image, street.get(), std::size_t(y + dy) * kW + x + dx);
            // The street's own JPEG and merge differences stay below 10 levels; the car's paint,
            // window and plate stand well above them.
            return sum / n > 13;
        };
        int shown = 0, partial = 0;
        for (const int left : c.lefts) {
            const int cx = left + kCarW / 2;
            const int seen = differs(deghosted.get(), cx - 20, kCarTop + 6) +
                             differs(deghosted.get(), cx - 20, kCarTop + kCarH / 2) +
                             differs(deghosted.get(), cx, kCarTop + kCarH - 9);
            shown += seen >= 2;
            partial += seen == 1;
        }
        if (c.oneCar) {
            EXPECT_EQ(shown, 1);
            EXPECT_EQ(partial, 0);
        }

    }
}

}  // namespace
