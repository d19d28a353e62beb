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
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"

namespace {

// Writes an 8-bit RGB frame of a smooth scene scaled by `gain`, in the format of `type`, with
// `profile` embedded and optional EXIF data.
void writeFrame(const std::string& path, const std::string& type, int w, int h, float gain, qv::ColorSpaceRef profile,
                const qv::PropDict* props = nullptr) {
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
        writeFrame(p, type, 48, 32, std::pow(2.0f, float(i - 5) / 2.0f), profile, &props);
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
            writeFrame(paths.back(), type, 160, 120, std::pow(2.0f, float(i - 1)), qv::sRGBColorSpace(), &props);
        }
        // The first 60 % of the middle frame, as a card read back too early leaves it.
        std::ifstream in(paths[1], std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string cut = dir.file(std::string("cut.") + ext);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() * 6 / 10));
        paths[1] = cut;
        std::string error;
        EXPECT_FALSE(QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessor::defaultQVHDRProcessorSettings(),
                                                           nullptr, &error))
            << ext;
        EXPECT_NE(error.find(std::string("cut.") + ext), std::string::npos) << error;
    }
}

}  // namespace
