// Merges of generated bracket files as a photographer's camera would write them: colour
// profiles embedded, damaged files among them, biases or shutter times in the metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../image/PrivateTagProfile.h"
#include "HdrTestUtil.h"
#include "foundation/Parallel.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"

namespace {

// Writes an 8-bit RGB frame of a smooth scene scaled by `gain`, in the format of `type`, with
// `profile` embedded and optional EXIF data.
void writeBracketFrame(const std::string& path, const std::string& type, int w, int h, float gain,
                       qv::ColorSpaceRef profile, const qv::PropDict* props = nullptr) {
    auto bitmap = qv::Bitmap::create(std::size_t(w), std::size_t(h), 8, 3, qv::kAlphaNone, std::move(profile));
    ASSERT_TRUE(bitmap);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = (0.05f + 0.6f * float(x + 2 * y + 5 * c) / float(w + 2 * h + 10)) * gain;
                bitmap->bytes()[std::size_t(y) * bitmap->bytesPerRow + std::size_t(x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            }
    std::string error;
    ASSERT_TRUE(qv::writeImageFile(*bitmap, type, props, path, &error)) << error;
}

qv::PropDict withBias(double ev) {
    qv::PropDict exif, props;
    exif.set("ExposureBiasValue", qv::PropValue::real(ev));
    props.set(qv::prop::kExif, qv::PropValue::dictionary(std::move(exif)));
    return props;
}

// Ten frames, each with its own embedded profile, as cameras and raw converters write them.
std::vector<std::string> profiledBracket(const hdrtest::TempDir& dir, const std::string& stem, const std::string& type,
                                         const std::string& ext, const qv::ColorSpaceRef& base, std::uint32_t seed) {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        const std::string p = dir.file(stem + std::to_string(i) + "." + ext);
        const qv::PropDict props = withBias(i - 5);
        const qv::ColorSpaceRef profile = fixtures::withPrivateTags(base, seed * 10 + std::uint32_t(i));
        EXPECT_TRUE(profile);
        writeBracketFrame(p, type, 48, 32, std::pow(2.0f, float(i - 5) / 2.0f), profile, &props);
        paths.push_back(p);
    }
    return paths;
}

TEST(BracketFiles, ProfiledBracketsMergeAgainAndAgain) {
    hdrtest::TempDir dir;
    // Opening files with embedded profiles from several threads at once corrupted the heap.
    for (std::uint32_t round = 0; round < 6; ++round) {
        const std::vector<std::vector<std::string>> brackets = {
            profiledBracket(dir, "srgb", "public.png", "png", qv::sRGBColorSpace(), round * 3),
            profiledBracket(dir, "adobe", "public.png", "png", qv::adobeRGBColorSpace(), round * 3 + 1),
            profiledBracket(dir, "jpeg", "public.jpeg", "jpg", qv::adobeRGBColorSpace(), round * 3 + 2),
        };
        // The three merges run side by side, as a batch of brackets does.
        std::vector<std::string> errors(brackets.size());
        std::vector<QVImage::Ref> merged(brackets.size());
        std::vector<std::thread> batch;
        for (std::size_t b = 0; b < brackets.size(); ++b)
            batch.emplace_back([&, b] {
                merged[b] = QVHDRProcessor::makeHDRImageFromPaths(
                    brackets[b], QVHDRProcessor::defaultQVHDRProcessorSettings(), nullptr, &errors[b]);
            });
        for (std::thread& t : batch) t.join();
        for (std::size_t b = 0; b < brackets.size(); ++b) {
            ASSERT_TRUE(merged[b]) << brackets[b][0] << ": " << errors[b];
            EXPECT_EQ(merged[b]->imageWidth(), 48u);
            EXPECT_EQ(merged[b]->imageHeight(), 32u);
        }
    }
}

TEST(BracketFiles, DamagedFrameFailsTheMergeNamingIt) {
    hdrtest::TempDir dir;
    for (const char* ext : {"jpg", "png"}) {
        const std::string type = std::string(ext) == "jpg" ? "public.jpeg" : "public.png";
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            paths.push_back(dir.file("frame" + std::to_string(i) + "." + ext));
            const qv::PropDict props = withBias(2 * (i - 1));
            writeBracketFrame(paths.back(), type, 160, 120, std::pow(2.0f, float(i - 1)), qv::sRGBColorSpace(), &props);
        }
        std::ifstream in(paths[1], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first 60 % of the middle frame, as a card read back too early leaves it; and the
        // whole frame with bits changed in the middle of its compressed data, as a bad sector
        // leaves it (the JPEG decoder draws stripes from there on and only warns at the end).
        std::vector<char> flipped = bytes;
        for (std::size_t i = flipped.size() / 2; i < flipped.size() / 2 + 32; ++i) flipped[i] ^= 0x55;
        const struct {
            std::string name;
            std::vector<char> bytes;
        } damages[] = {{std::string("cut.") + ext, std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() * 6 / 10)},
                       {std::string("flipped.") + ext, flipped}};
        for (const auto& d : damages) {
            const std::string damaged = dir.file(d.name);
            std::ofstream(damaged, std::ios::binary).write(d.bytes.data(), std::streamsize(d.bytes.size()));
            std::vector<std::string> withDamage = paths;
            withDamage[1] = damaged;
            std::string error;
            EXPECT_FALSE(QVHDRProcessor::makeHDRImageFromPaths(
                withDamage, QVHDRProcessor::defaultQVHDRProcessorSettings(), nullptr, &error))
                << d.name;
            EXPECT_NE(error.find(d.name + "\" is damaged or incomplete"), std::string::npos) << error;
        }
    }
}

// A 16-bit TIFF frame of a grey scene whose radiance doubles every 8 columns, exposed `gain`
// times and clipped at white, with `exif` (bias or shutter time) as the camera states it.
void writeRadianceFrame(const std::string& path, float gain, const qv::PropDict& exif) {
    const int w = 64, h = 6;
    auto b = qv::Bitmap::create(w, h, 16, 3, qv::kAlphaNone | qv::kByteOrder16Little, qv::workingColorSpace());
    ASSERT_TRUE(b);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double radiance = 0.02 * std::pow(2.0, x / 8.0) * (1.0 + 0.1 * y);
            const double v = qv::workingCurveFromLinear(std::min(1.0, radiance * gain));
            auto* px = reinterpret_cast<std::uint16_t*>(b->bytes() + std::size_t(y) * b->bytesPerRow) + x * 3;
            px[0] = px[1] = px[2] = static_cast<std::uint16_t>(std::lround(v * 65535.0));
        }
    qv::PropDict props;
    props.set(qv::prop::kExif, qv::PropValue::dictionary(exif));
    std::string error;
    ASSERT_TRUE(qv::writeImageFile(*b, "public.tiff", &props, path, &error)) << error;
}

// The merge of frames with exposure times `times` (relative to the middle frame), computed here
// from the frames as the loader gives them: per pixel the frames are taken from the longest
// exposure down, each giving response(v) / t with its share of what the longer ones left: all of
// it while the pixel's level is at most 0.75, nothing from 0.95, linear in between; the response
// being x^1.7 + 0.0001 on 4096 levels; then scaled so the image spans [0, 1]. A pixel's level is
// its brightest channel raised towards its brighter neighbours by at most 0.02; along the
// frames' ramp, which brightens by more than that from one pixel to the next wherever a frame
// is in the fade, it is the brightest channel plus 0.02.
std::vector<float> expectedMerge(const std::vector<std::string>& paths, const std::vector<double>& times) {
    std::vector<pfs::Frame*> frames;
    for (const std::string& p : paths) frames.push_back(loadBracketFrame(p, nullptr, nullptr, nullptr));
    for (pfs::Frame* f : frames)
        if (!f) return {};
    const std::size_t n = PfsPixelCount(frames[0]);
    auto response = [](float v) {
        const int i = std::clamp(static_cast<int>(v * 4095.0f + 0.45f), 0, 4095);
        return std::pow(i / 4095.0, 1.7) + 0.0001;
    };
    std::vector<std::size_t> longestFirst(frames.size());
    for (std::size_t j = 0; j < frames.size(); ++j) longestFirst[j] = j;
    std::sort(longestFirst.begin(), longestFirst.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
    std::vector<float> out(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        double sum[3] = {0, 0, 0}, shares = 0, left = 1;
        for (const std::size_t j : longestFirst) {
            const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(frames[j]));
            const float v[3] = {p.r[i], p.g[i], p.b[i]};
            const double top = std::max({v[0], v[1], v[2]}) + 0.02;
            const double share = left * (top <= 0.75 ? 1.0 : top >= 0.95 ? 0.0 : (0.95 - top) / 0.2);
            for (int c = 0; c < 3; ++c) sum[c] += share * response(v[c]) / times[j];
            shares += share;
            left -= share;
        }
        // Clipped in every frame: the shortest exposure.
        const ConstRGBPlanes d = PfsGetRGB(static_cast<const pfs::Frame*>(frames[longestFirst.back()]));
        const float dv[3] = {d.r[i], d.g[i], d.b[i]};
        for (int c = 0; c < 3; ++c)
            out[i * 3 + c] = float(shares > 0 ? sum[c] / shares : response(dv[c]) / times[longestFirst.back()]);
    }
    PfsFrameClean(frames);
    const auto [mn, mx] = std::minmax_element(out.begin(), out.end());
    const float lo = *mn, span = *mx - *mn;
    for (float& v : out) v = (v - lo) / span;
    return out;
}

TEST(BracketFiles, MergedRadianceFollowsTheExposures) {
    hdrtest::TempDir dir;
    // Biases -2, 0, +2 EV, or one bias and shutter times 1/400, 1/100, 1/25 s; given out of order.
    for (const bool byTime : {false, true}) {
        std::vector<std::string> paths;
        for (const int ev : {2, -2, 0}) {
            qv::PropDict exif;
            exif.set("ExposureBiasValue", qv::PropValue::real(byTime ? 0.0 : ev));
            if (byTime) exif.set("ExposureTime", qv::PropValue::real(std::pow(2.0, ev) / 100.0));
            paths.push_back(dir.file((byTime ? "time" : "bias") + std::to_string(ev + 2) + ".tif"));
            writeRadianceFrame(paths.back(), std::pow(2.0f, float(ev)), exif);
        }
        std::string error;
        auto image = QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessor::defaultQVHDRProcessorSettings(),
                                                           nullptr, &error);
        ASSERT_TRUE(image) << error;
        const std::vector<float> expected = expectedMerge({paths[1], paths[2], paths[0]}, {0.25, 1.0, 4.0});
        ASSERT_EQ(expected.size(), image->imageWidth() * image->imageHeight() * 3);
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::fabs(double(image->data()[(i / 3) * 4 + 1 + i % 3]) - expected[i]));
        EXPECT_LT(worst, 1e-4) << (byTime ? "times" : "biases");
        // The merge's exposure values are the frames' stored ones, also for a manual bracket.
        const qv::PropArray& evs = image->hdrEVValues();
        ASSERT_EQ(evs.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(evs[k].numberAsDouble(), -2.0 + 2.0 * k, 1e-3) << byTime;
        // Neither TIFF nor any other non-RAW bracket is a RAW merge.
        EXPECT_FALSE(image->isRawImage());
    }
}

}  // namespace
