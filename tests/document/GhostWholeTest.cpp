// Ghost removal judged on the picture a photographer sees: a moving car with a number plate, shot
// three times two stops apart by a nearly linear camera and saved as JPEG with its exposure times,
// the car 24 to 30 pixels further on in each frame, the brightest frame clipping its plate and
// chrome. Merged with ghost removal and tone-mapped as the command line exports it, the car must
// come whole from one frame: its box correlates with that frame's box (each frame through the
// same tone mapping) as closely as a frame does with a merge of itself, and where another frame
// had the plate the picture shows what the chosen frame shows there, with no trace of that plate.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../../bench/GalleryMetrics.h"
#include "RenderedMerge.h"

namespace {

constexpr int kW = 480, kH = 300;
constexpr int kCarY = 150, kCarW = 170, kCarH = 96;
// The plate within the car, and its seven characters: each a 3 x 5 pattern of 3-pixel cells.
constexpr int kPlateX = 50, kPlateY = 66, kPlateW = 70, kPlateH = 20;
constexpr std::array<unsigned, 7> kGlyphs = {0x7b6f, 0x2c97, 0x73e7, 0x79a7, 0x5bc9, 0x74a7, 0x7abf};

// Linear radiance (R, G, B) of the street at (x, y), the car's left edge at `car`.
cv::Vec3d streetRadiance(int x, int y, int car) {
    const int cx = x - car, cy = y - kCarY;
    if (cx >= 0 && cx < kCarW && cy >= 0 && cy < kCarH) {
        if (cx >= kPlateX && cx < kPlateX + kPlateW && cy >= kPlateY && cy < kPlateY + kPlateH) {
            const int px = cx - kPlateX - 2, py = cy - kPlateY - 2;
            const int glyph = px / 10, gx = (px % 10) / 3, gy = py / 3;
            const bool ink = px >= 0 && py >= 0 && glyph < 7 && (px % 10) < 9 && gy < 5 &&
                             (kGlyphs[static_cast<std::size_t>(glyph)] >> (gy * 3 + gx) & 1u);
            return ink ? cv::Vec3d(0.012, 0.012, 0.014) : cv::Vec3d(0.42, 0.42, 0.40);
        }
        // A red tail light, a chrome strip and dark windows over a dark body with a soft sheen.
        if (cx >= 140 && cx < 156 && cy >= 40 && cy < 52) return {0.35, 0.03, 0.02};
        if (cy >= 56 && cy < 60) return {0.3, 0.3, 0.31};
        if (cy < 34 && cx >= 16 && cx < kCarW - 16) return {0.008, 0.009, 0.011};
        const double sheen = 1.0 + 0.5 * std::sin(0.09 * cx) * std::cos(0.13 * cy);
        return cv::Vec3d(0.02, 0.022, 0.026) * sheen;
    }
    // Sky above the houses, a textured wall, the road.
    if (y < 60) return {0.55, 0.6, 0.7};
    if (y < 230) {
        const bool joint = (x % 32) < 2 || (y % 20) < 2;
        return cv::Vec3d(0.09, 0.075, 0.06) * ((joint ? 0.5 : 1.0) * (1.0 + 0.15 * std::sin(0.7 * x + 0.3 * y)));
    }
    return cv::Vec3d(0.04, 0.04, 0.042) * (1.0 + 0.1 * std::sin(0.5 * x) * std::sin(0.8 * y));
}

// A JPEG frame (quality 90) at exposure time t through a camera curve of power 1 / 1.15, nearly
// linear; its EXIF data give the time (and no bias), so the merge knows the steps.
bool writeStreetFrame(const std::string& path, double t, int car) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const cv::Vec3d e = streetRadiance(x, y, car);
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<std::size_t>(y) * kW + x) * 3 + c] =
                    static_cast<unsigned char>(std::lround(255.0 * std::pow(std::clamp(e[c] * t, 0.0, 1.0), 1.0 / 1.15)));
        }
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(kW, kH, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("ExposureTime", static_cast<float>(t / 100.0));
    spec.attribute("Exif:ExposureBiasValue", 0.0f);
    spec.attribute("Compression", "jpeg:90");
    return out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) && out->close();
}

cv::Rect plateAt(int car) { return {car + kPlateX - 4, kCarY + kPlateY - 4, kPlateW + 8, kPlateH + 8}; }

TEST(GhostWhole, AMovingCarAndItsPlateComeWholeFromOneFrame) {
    const double times[3] = {0.25, 1.0, 4.0};
    for (const int step : {24, 30}) {
        SCOPED_TRACE("the car moves " + std::to_string(step) + " pixels a frame");
        const int cars[3] = {150 - step, 150, 150 + step};
        // The frames stay beside the pictures, to merge them again by hand.
        const std::string out = std::string(ORVANE_TEST_OUTPUT_DIR) + "/ghost/";
        std::filesystem::create_directories(out);
        const std::string name = out + "street-" + std::to_string(step);
        std::vector<std::string> paths;
        std::vector<cv::Mat> alone;
        for (int k = 0; k < 3; ++k) {
            paths.push_back(name + "-frame" + std::to_string(k) + ".jpg");
            ASSERT_TRUE(writeStreetFrame(paths.back(), times[k], cars[k]));
        }
        // Each frame alone, through the same tone mapping.
        for (int k = 0; k < 3; ++k) {
            alone.push_back(ghosttest::renderedMerge({paths[k]}, false));
            ASSERT_FALSE(alone.back().empty());
        }
        const cv::Mat plain = ghosttest::renderedMerge(paths, false), deghosted = ghosttest::renderedMerge(paths, true);
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(deghosted.empty());
        cv::imwrite(name + "-plain.png", plain);
        cv::imwrite(name + "-deghosted.png", deghosted);

        // The box every place of the car falls in, and the frame it best comes from.
        const cv::Rect carBox(cars[0] - 8, kCarY - 8, cars[2] - cars[0] + kCarW + 16, kCarH + 16);
        int from = 0;
        for (int k = 1; k < 3; ++k)
            if (gallery::lumaCorrelation(deghosted, alone[k], carBox) > gallery::lumaCorrelation(deghosted, alone[from], carBox))
                from = k;
        const double car = gallery::lumaCorrelation(deghosted, alone[from], carBox);
        const double plainCar = gallery::boxFromOneFrame(plain, alone, carBox);
        std::printf("step %d: car from frame %d, %.3f (plain merge %.3f)\n", step, from, car, plainCar);
        EXPECT_GE(car, 0.95) << "frame " << from;
        // Every place a plate had in any frame shows what that frame shows there: its own plate,
        // or, where another frame had its plate, no trace of it.
        for (int k = 0; k < 3; ++k) {
            const double same = gallery::lumaCorrelation(deghosted, alone[from], plateAt(cars[k]));
            const double other = gallery::lumaCorrelation(deghosted, alone[k], plateAt(cars[k]));
            std::printf("  plate place of frame %d: %.3f with frame %d, %.3f with frame %d\n", k, same, from, other, k);
            EXPECT_GE(same, 0.93) << "the place of frame " << k << "'s plate";
            if (k != from) {
                EXPECT_LT(other, 0.5) << "a trace of frame " << k << "'s plate";
            }
        }
    }
}

// The shared MovingCar bracket (three grey frames two stops apart, no exposure data): the car and
// its plate "9B8 1987" come from one frame, as closely as the measure asks (0.93; a frame
// merged with itself scores 0.965 to 1), where the plain merge scores 0.77 and 0.68 and a stitch
// that kept the merge wherever the frames it draws on agree with the chosen one left a dark half
// copy of "9B8" on the bumper (0.87).
TEST(GhostWhole, TheMovingCarAndItsPlateComeFromOneFrame) {
    const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/MovingCar/";
    std::vector<std::string> paths;
    std::vector<cv::Mat> alone;
    for (int k = 0; k < 3; ++k) {
        paths.push_back(dir + "Grey_Image_00" + std::to_string(k) + ".bmp");
        alone.push_back(ghosttest::renderedMerge({paths.back()}, false));
        ASSERT_FALSE(alone.back().empty()) << paths.back();
    }
    const cv::Mat deghosted = ghosttest::renderedMerge(paths, true);
    ASSERT_FALSE(deghosted.empty());
    std::filesystem::create_directories(std::string(ORVANE_TEST_OUTPUT_DIR) + "/ghost");
    cv::imwrite(std::string(ORVANE_TEST_OUTPUT_DIR) + "/ghost/moving-car-deghosted.png", deghosted);
    const double plate = gallery::boxFromOneFrame(deghosted, alone, {380, 800, 340, 110});
    const double car = gallery::boxFromOneFrame(deghosted, alone, {280, 480, 700, 500});
    std::printf("MovingCar: plate %.3f, car %.3f\n", plate, car);
    EXPECT_GE(plate, 0.93);
    EXPECT_GE(car, 0.93);
}

}  // namespace
