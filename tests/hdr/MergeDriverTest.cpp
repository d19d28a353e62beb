#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "../common/MachineMemory.h"
#include "HdrTestUtil.h"
#include "RefusedAllocations.h"
#include "foundation/MemoryLimits.h"
#include "foundation/Parallel.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/core/MakeHDR.h"
#include "hdr/core/QVHDRProcessor.h"
#include "hdr/fusion/DebevecFusion.h"

namespace {

// A small 8-bit RGB file (format from the extension) with optional EXIF exposure data.
void writeImage(const std::string& path, int w, int h, float gain, std::optional<float> bias = std::nullopt,
                std::optional<float> time = std::nullopt) {
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = (0.1f + 0.8f * (x + 2 * y + 7 * c) / float(w + 2 * h + 14)) * gain;
                px[(std::size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
            }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    if (bias) spec.attribute("Exif:ExposureBiasValue", *bias);
    if (time) spec.attribute("ExposureTime", *time);
    ASSERT_TRUE(out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
    out->close();
}

std::vector<std::string> bracket(const std::string& set) {
    const std::string dir = hdrtest::sharedBracketDir(set);
    return {dir + "/" + set + "1.jpg", dir + "/" + set + "2.jpg", dir + "/" + set + "3.jpg"};
}

bool haveSharedBrackets() { return std::filesystem::exists(hdrtest::sharedBracketDir("Flowers")); }

double meanOfJpeg(const std::vector<std::uint8_t>& jpeg) {
    auto image = QVImage::withData(jpeg);
    if (!image) return -1;
    double sum = 0;
    const std::size_t n = image->imageWidth() * image->imageHeight();
    for (std::size_t i = 0; i < n; ++i) sum += image->data()[i * 4 + 2];
    return sum / double(n);
}

TEST(ExposureOrdering, ByBiasTimeOrBrightness) {
    hdrtest::TempDir dir;
    struct Case {
        const char* name;
        std::vector<float> gains;  // brightness of each file as given
        std::vector<std::optional<float>> biases, times;
        std::vector<int> expectedOrder;  // indexes into the given files
        std::vector<float> expectedEvs;
    };
    const std::vector<Case> cases = {
        {"bias", {1.6f, 0.4f, 1.0f}, {2.0f, -2.0f, 0.0f}, {}, {1, 2, 0}, {-2, 0, 2}},
        // One file without a bias: brightness decides, the steps measured (no values given here:
        // the measured steps are pinned by their own tests).
        {"partial", {1.6f, 0.4f, 1.0f}, {2.0f, std::nullopt, 0.0f}, {}, {1, 2, 0}, {}},
        {"none", {1.0f, 0.4f, 1.6f}, {}, {}, {1, 0, 2}, {}},
        {"two", {1.5f, 0.5f}, {}, {}, {1, 0}, {}},
        // Manual brackets: every bias 0, told apart by exposure time.
        {"time", {1.0f, 1.6f, 0.4f}, {0.0f, 0.0f, 0.0f}, {1 / 100.0f, 1 / 25.0f, 1 / 400.0f}, {2, 0, 1}, {-2, 0, 2}},
        // An even count: the values count from the lower of the two middle times.
        {"time2", {1.6f, 1.0f}, {0.0f, 0.0f}, {1 / 25.0f, 1 / 100.0f}, {1, 0}, {0, 2}},
        {"time4", {1.0f, 1.6f, 0.4f, 2.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1 / 100.0f, 1 / 25.0f, 1 / 400.0f, 1 / 6.25f},
         {2, 0, 1, 3}, {-2, 0, 2, 4}},
        // Same bias and no times: brightness.
        {"samebias", {1.6f, 0.4f, 1.0f}, {0.0f, 0.0f, 0.0f}, {}, {1, 2, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.gains.size(); ++i) {
            const std::string p = dir.file(std::string(c.name) + std::to_string(i) + ".jpg");
            writeImage(p, 40, 30, c.gains[i], i < c.biases.size() ? c.biases[i] : std::nullopt,
                       i < c.times.size() ? c.times[i] : std::nullopt);
            paths.push_back(p);
        }
        std::vector<std::string> sorted = paths;
        std::vector<float> evs;
        ASSERT_TRUE(sortPathsByEvsAndGetEvs(sorted, evs)) << c.name;
        ASSERT_EQ(sorted.size(), c.expectedOrder.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            EXPECT_EQ(sorted[i], paths[c.expectedOrder[i]]) << c.name << " " << i;
            if (!c.expectedEvs.empty()) {
                EXPECT_NEAR(evs[i], c.expectedEvs[i], 1e-3f) << c.name << " " << i;  // EXIF times are rationals
            }
        }
        if (c.expectedEvs.empty()) {
            // Measured: the upper middle frame at 0, each brighter frame above the last.
            EXPECT_EQ(evs[sorted.size() / 2], 0.0f) << c.name;
            for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_GT(evs[i], evs[i - 1]) << c.name << " " << i;
        }
    }
    std::vector<std::string> bad = {dir.file("none0.jpg"), dir.file("missing.jpg")};
    std::vector<float> evs;
    std::string error;
    EXPECT_FALSE(sortPathsByEvsAndGetEvs(bad, evs, &error));
    EXPECT_NE(error.find("missing.jpg"), std::string::npos);

    EXPECT_DOUBLE_EQ(exposureTimeFromShutterSpeedValue(7.0), 1.0 / 128.0);
    EXPECT_DOUBLE_EQ(exposureTimeFromShutterSpeedValue(-1.0), 2.0);
}

struct Recorded {
    std::vector<std::string> tasks;
    std::vector<double> fractions;
};

TEST(MergeDriver, SharedBracketsMergeInExposureOrderWhateverTheGivenOrder) {
    if (!haveSharedBrackets()) GTEST_SKIP() << "shared brackets missing";
    for (const char* set : {"Flowers", "OldHouse", "SeaRock"}) {
        const std::vector<std::string> forward = bracket(set);
        std::vector<std::string> reverse(forward.rbegin(), forward.rend());
        Recorded rec;
        std::string error;
        auto image = QVHDRProcessor::makeHDRImageFromPaths(
            reverse, QVHDRProcessor::defaultQVHDRProcessorSettings(),
            [&](const std::string& task, double f) {
                rec.tasks.push_back(task);
                rec.fractions.push_back(f);
            },
            &error);
        ASSERT_TRUE(image) << set << ": " << error;
        EXPECT_EQ(reverse.front(), forward.back());  // the caller's list is not changed
        EXPECT_EQ(image->imageWidth(), 1080u);
        EXPECT_EQ(image->imageHeight(), 720u);
        EXPECT_FLOAT_EQ(image->maxHDR(), 1.0f);

        // Normalised to [0, 1] over the three colour channels.
        float mn = 1e30f, mx = -1e30f;
        const std::size_t n = image->imageWidth() * image->imageHeight();
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 1; c < 4; ++c) {
                mn = std::min(mn, image->data()[i * 4 + c]);
                mx = std::max(mx, image->data()[i * 4 + c]);
            }
        EXPECT_EQ(mn, 0.0f) << set;
        EXPECT_EQ(mx, 1.0f) << set;

        // No exposure data: the steps are measured, the middle frame at 0. OldHouse's frames are
        // about two stops apart (between 1.5 and 2.5 EV, as measured by hand from their pixels).
        const qv::PropArray& evs = image->hdrEVValues();
        ASSERT_EQ(evs.size(), 3u);
        for (const auto& v : evs) ASSERT_TRUE(v.isNumber());
        EXPECT_LT(evs[0].numberAsDouble(), -0.5) << set;
        EXPECT_EQ(evs[1].numberAsDouble(), 0.0);
        EXPECT_GT(evs[2].numberAsDouble(), 0.5) << set;
        if (std::string(set) == "OldHouse") {
            for (const double step : {-evs[0].numberAsDouble(), evs[2].numberAsDouble()}) {
                EXPECT_GE(step, 1.5);
                EXPECT_LE(step, 2.5);
            }
        }
        ASSERT_EQ(image->hdrFrames().size(), 3u);
        const double m0 = meanOfJpeg(image->hdrFrames()[0]);
        const double m1 = meanOfJpeg(image->hdrFrames()[1]);
        const double m2 = meanOfJpeg(image->hdrFrames()[2]);
        EXPECT_LT(0.0, m0);
        EXPECT_LT(m0, m1) << set;
        EXPECT_LT(m1, m2) << set;

        // Each frame is encoded once from the working space with the working profile: decoding
        // it gives the pixels of the file decoded alone, up to JPEG and 8-bit rounding.
        {
            auto source = qv::ImageSource::createWithData(image->hdrFrames()[1]);
            ASSERT_TRUE(source);
            auto bitmap = source->createImage();
            ASSERT_TRUE(bitmap && bitmap->colorSpace);
            EXPECT_TRUE(bitmap->colorSpace->sameProfile(*qv::workingColorSpace()));
            auto stored = QVImage::withData(image->hdrFrames()[1]);
            auto original = QVImage::withPath(forward[1]);
            ASSERT_TRUE(stored && original);
            double diff = 0;
            for (std::size_t i = 0; i < n * 4; ++i) diff += std::fabs(stored->data()[i] - original->data()[i]);
            EXPECT_LT(diff / double(n * 3), 0.01) << set;
        }

        // Progress: loading then merging, with the weights 3 and 3, rising to 1.
        ASSERT_FALSE(rec.tasks.empty());
        EXPECT_EQ(rec.tasks.front(), "Loading images...");
        EXPECT_EQ(rec.tasks.back(), "HDR Merging...");
        EXPECT_DOUBLE_EQ(rec.fractions.front(), 0.0);
        EXPECT_DOUBLE_EQ(rec.fractions.back(), 1.0);
        for (std::size_t i = 1; i < rec.fractions.size(); ++i) EXPECT_GE(rec.fractions[i], rec.fractions[i - 1]);
        const auto firstMerge = std::find(rec.tasks.begin(), rec.tasks.end(), "HDR Merging...");
        ASSERT_NE(firstMerge, rec.tasks.end());
        EXPECT_NEAR(rec.fractions[firstMerge - rec.tasks.begin()], 0.5, 1e-6);  // weights 3 and 3

        // The given order does not matter.
        auto again = QVHDRProcessor::makeHDRImageFromPaths(forward, QVHDRProcessor::defaultQVHDRProcessorSettings(),
                                                           nullptr, &error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(0, std::memcmp(again->data(), image->data(), n * 16)) << set;
        EXPECT_EQ(again->hdrFrames(), image->hdrFrames()) << set;
    }
}

TEST(MergeDriver, SameResultWithOneThread) {
    if (!haveSharedBrackets()) GTEST_SKIP() << "shared brackets missing";
    std::vector<std::string> paths = bracket("SeaRock");
    std::vector<char*> c1, c2;
    for (const auto& p : paths) {
        c1.push_back(strdup(p.c_str()));
        c2.push_back(strdup(p.c_str()));
    }
    ARGBBuffer r1, r2, f1[3], f2[3];
    std::string error;
    ASSERT_TRUE(make_hdr(c1.data(), 3, &r1, f1, QVHDRProcessorSettings{}, nullptr, &error)) << error;
    {
        qv::ScopedThreadLimit one(1);
        ASSERT_TRUE(make_hdr(c2.data(), 3, &r2, f2, QVHDRProcessorSettings{}, nullptr, &error)) << error;
    }
    ASSERT_EQ(r1.width, r2.width);
    EXPECT_EQ(0, std::memcmp(r1.data, r2.data, r1.width * r1.height * 16));
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(c1[i], paths[i].c_str());  // darkest first: already in exposure order
        EXPECT_EQ(0, std::memcmp(f1[i].data, f2[i].data, f1[i].width * f1[i].height * 16));
        EXPECT_EQ(f1[i].data[0], 1.0f);
        std::free(f1[i].data);
        std::free(f2[i].data);
        std::free(c1[i]);
        std::free(c2[i]);
    }
    std::free(r1.data);
    std::free(r2.data);
}

TEST(MergeDriver, BadInputGivesAClearError) {
    hdrtest::TempDir dir;
    writeImage(dir.file("a.jpg"), 48, 32, 0.5f);
    writeImage(dir.file("b.jpg"), 48, 32, 1.0f);
    writeImage(dir.file("c.jpg"), 48, 32, 1.5f);
    writeImage(dir.file("small.jpg"), 40, 32, 1.2f);
    writeImage(dir.file("d.png"), 48, 32, 1.2f);
    writeImage(dir.file("flat1.jpg"), 48, 32, 0.0f);
    writeImage(dir.file("flat2.jpg"), 48, 32, 0.0f);
    {
        std::ofstream(dir.file("text.jpg")) << "this is not a picture";
        std::ofstream raw(dir.file("broken.CR2"), std::ios::binary);
        for (int i = 0; i < 4096; ++i) raw.put(static_cast<char>(i * 37));
    }
    struct Case {
        std::vector<std::string> files;
        std::string expected;  // part of the message
    };
    const std::vector<Case> cases = {
        {{}, "No images"},
        {{"a.jpg", "missing.jpg"}, "missing.jpg"},
        {{"a.jpg", "text.jpg", "c.jpg"}, "text.jpg"},
        {{"a.jpg", "small.jpg", "c.jpg"}, "different sizes"},
        {{"a.jpg", "d.png", "c.jpg"}, "different types"},
        {{"flat1.jpg", "flat2.jpg"}, "flat"},
        {{"a.jpg", "broken.CR2"}, "broken.CR2"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const auto& f : c.files) paths.push_back(dir.file(f));
        std::string error;
        std::vector<std::string> tasks;
        auto image = QVHDRProcessor::makeHDRImageFromPaths(
            paths, QVHDRProcessorSettings{}, [&](const std::string& t, double) { tasks.push_back(t); }, &error);
        EXPECT_FALSE(image) << c.expected;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;

        // The pipeline leaves the caller's paths as they were and hands out nothing.
        std::vector<char*> cpaths;
        for (const auto& p : paths) cpaths.push_back(strdup(p.c_str()));
        std::vector<ARGBBuffer> frames(paths.size());
        ARGBBuffer result;
        std::string e2;
        EXPECT_FALSE(make_hdr(cpaths.data(), cpaths.size(), &result, frames.data(), QVHDRProcessorSettings{}, nullptr, &e2));
        EXPECT_EQ(e2, error);
        EXPECT_EQ(result.data, nullptr);
        for (std::size_t i = 0; i < cpaths.size(); ++i) {
            EXPECT_EQ(cpaths[i], paths[i]);
            EXPECT_EQ(frames[i].data, nullptr);
            std::free(cpaths[i]);
        }
    }
    // Nothing was left in the folder but the fixtures.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 9u);
}

// One picture opened on its own is its own merge: its values as loaded (no normalisation), its
// own luminance as alpha, one bracket frame, and no align, merge or deghost task even when asked.
TEST(MergeDriver, SingleImageIsItsOwnMerge) {
    hdrtest::TempDir dir;
    const std::string path = dir.file("one.png");
    writeImage(path, 48, 32, 0.5f);
    auto loaded = QVImage::withPath(path);
    ASSERT_TRUE(loaded);

    QVHDRProcessorSettings settings;
    settings.align = settings.alignAutoCrop = settings.ghostReduction = true;
    std::vector<std::string> tasks;
    std::string error;
    auto image = QVHDRProcessor::makeHDRImageFromPaths(
        {path}, settings, [&](const std::string& t, double) { tasks.push_back(t); }, &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->imageWidth(), 48u);
    ASSERT_EQ(image->imageHeight(), 32u);
    EXPECT_EQ(image->hdrFrames().size(), 1u);
    for (const std::string& t : tasks) EXPECT_EQ(t, "Loading images...");

    const float* merged = image->data();
    const float* source = loaded->data();
    float maxDiff = 0.0f, maxValue = 0.0f;
    for (std::size_t i = 0; i < std::size_t(48) * 32; ++i) {
        for (int c = 1; c < 4; ++c) {
            maxDiff = std::max(maxDiff, std::fabs(merged[i * 4 + c] - source[i * 4 + c]));
            maxValue = std::max(maxValue, merged[i * 4 + c]);
        }
        const float luma = 0.299f * merged[i * 4 + 1] + 0.587f * merged[i * 4 + 2] + 0.114f * merged[i * 4 + 3];
        EXPECT_NEAR(merged[i * 4], luma, 1e-5f);
    }
    EXPECT_LT(maxDiff, 2e-3f);
    EXPECT_LT(maxValue, 0.95f);  // kept as loaded, not stretched to 1
}

TEST(MergeDriver, SettingsDefaultsAndMetadataLookups) {
    const QVHDRProcessorSettings s = QVHDRProcessor::defaultQVHDRProcessorSettings();
    EXPECT_FALSE(s.align || s.alignAutoCrop || s.ghostReduction || s.chromaticAberrationCorrection);
    EXPECT_EQ(s.fusion, 0);
    EXPECT_EQ(s.weight, 1);
    EXPECT_EQ(s.response, 1);
    EXPECT_EQ(QVHDRProcessor::mantiuk06DefaultSettings().tmoOperator, 4);

    hdrtest::TempDir dir;
    writeImage(dir.file("e.jpg"), 16, 16, 1.0f, 1.5f);
    writeImage(dir.file("n.jpg"), 16, 16, 1.0f);
    EXPECT_TRUE(QVHDRProcessor::metadataDictionaryFromPath(dir.file("e.jpg")));
    EXPECT_FALSE(QVHDRProcessor::metadataDictionaryFromPath(dir.file("nothing.jpg")));
    EXPECT_DOUBLE_EQ(QVHDRProcessor::exposureBiasValueFromFile(dir.file("e.jpg")).value_or(0), 1.5);
    EXPECT_FALSE(QVHDRProcessor::exposureBiasValueFromFile(dir.file("n.jpg")));
    EXPECT_FLOAT_EQ(GetExposureBias(dir.file("e.jpg").c_str()), 1.5f);
    EXPECT_TRUE(std::isnan(GetExposureBias(dir.file("n.jpg").c_str())));
}

}  // namespace

namespace {

TEST(MergeDriver, EveryStageReportsItsTaskWithItsWeight) {
    if (!haveSharedBrackets()) GTEST_SKIP() << "shared brackets missing";
    QVHDRProcessorSettings s;
    s.align = s.alignAutoCrop = s.ghostReduction = s.chromaticAberrationCorrection = true;
    Recorded rec;
    std::string error;
    auto image = QVHDRProcessor::makeHDRImageFromPaths(
        bracket("OldHouse"), s,
        [&](const std::string& task, double f) {
            rec.tasks.push_back(task);
            rec.fractions.push_back(f);
        },
        &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->hdrFrames().size(), 3u);
    // Weights 3, 9, 3, 5, 5: each task starts where the ones before it end.
    const std::vector<std::pair<std::string, double>> starts = {{"Loading images...", 0.0},
                                                                {"Alignment...", 3 / 25.0},
                                                                {"HDR Merging...", 12 / 25.0},
                                                                {"Deghosting...", 15 / 25.0},
                                                                {"Chromatic Aberration Reduction...", 20 / 25.0}};
    std::vector<std::string> order;
    for (std::size_t i = 0; i < rec.tasks.size(); ++i) {
        if (order.empty() || order.back() != rec.tasks[i]) {
            order.push_back(rec.tasks[i]);
            const auto it = std::find_if(starts.begin(), starts.end(), [&](auto& p) { return p.first == rec.tasks[i]; });
            ASSERT_NE(it, starts.end()) << rec.tasks[i];
            EXPECT_NEAR(rec.fractions[i], it->second, 1e-6) << rec.tasks[i];
        }
        if (i > 0) {
            EXPECT_GE(rec.fractions[i], rec.fractions[i - 1]) << rec.tasks[i];
        }
    }
    std::vector<std::string> expected;
    for (const auto& p : starts) expected.push_back(p.first);
    EXPECT_EQ(order, expected);
    EXPECT_DOUBLE_EQ(rec.fractions.back(), 1.0);
}

}  // namespace


namespace {

std::vector<float> mergeLumaOf(const ARGBBuffer& b) {
    std::vector<float> out(b.width * b.height);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.299f * b.data[i * 4 + 1] + 0.587f * b.data[i * 4 + 2] + 0.114f * b.data[i * 4 + 3];
    return out;
}

TEST(MergeDriver, AlphaIsTheBrightestLumaWhereNothingMoved) {
    hdrtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i) + ".png"));
        writeImage(paths.back(), 24, 16, 0.5f + 0.5f * i);
    }
    for (bool ghost : {false, true}) {
        QVHDRProcessorSettings s;
        s.ghostReduction = ghost;
        std::vector<char*> c;
        for (const auto& p : paths) c.push_back(strdup(p.c_str()));
        ARGBBuffer result, frames[3];
        std::string error;
        ASSERT_TRUE(make_hdr(c.data(), 3, &result, frames, s, nullptr, &error)) << error;
        // Nothing moves in these frames, so ghost removal leaves the alpha as the plain merge has it.
        const std::vector<float> expected = mergeLumaOf(frames[2]);
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(result.data[i * 4], expected[i]) << ghost << " " << i;
        std::free(result.data);
        for (int i = 0; i < 3; ++i) {
            std::free(frames[i].data);
            std::free(c[i]);
        }
    }
}

}  // namespace

namespace {

// Handing the frames over while the merge runs lets the fused image take the first frame's
// place: the result and every handed-over frame must be those of the plain order.
TEST(MergeDriver, OverlappedHandOverGivesTheSameMergeAndFrames) {
    hdrtest::TempDir dir;
    std::vector<std::string> files;
    const float gains[3] = {0.25f, 1.0f, 4.0f}, biases[3] = {-2.0f, 0.0f, 2.0f};
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.file("f" + std::to_string(i) + ".png"));
        writeImage(files.back(), 48, 32, gains[i], biases[i]);
    }
    struct Outcome {
        ARGBBuffer merged;
        std::vector<std::vector<float>> frames = std::vector<std::vector<float>>(3);
    };
    auto run = [&](bool overlap) {
        Outcome o;
        std::vector<std::string> paths = {files[2], files[0], files[1]};
        std::vector<float> evs;
        std::string error;
        EXPECT_TRUE(runHDRMerge(
            paths, QVHDRProcessorSettings{}, nullptr, o.merged, evs,
            [&](std::size_t i, const std::string&, const pfs::Frame* f, float) {
                const ConstRGBPlanes p = PfsGetRGB(f);
                const std::size_t n = PfsPixelCount(f);
                o.frames[i].assign(p.r, p.r + n);
                o.frames[i].insert(o.frames[i].end(), p.g, p.g + n);
                o.frames[i].insert(o.frames[i].end(), p.b, p.b + n);
            },
            &error, overlap))
            << error;
        return o;
    };
    Outcome plain = run(false), overlapped = run(true);
    ASSERT_TRUE(plain.merged.data && overlapped.merged.data);
    ASSERT_EQ(plain.merged.width, 48u);
    EXPECT_EQ(0, std::memcmp(plain.merged.data, overlapped.merged.data, 48 * 32 * 16));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(plain.frames[i].size(), 48u * 32u * 3u) << i;
        EXPECT_EQ(plain.frames[i], overlapped.frames[i]) << i;
    }
    // The darkest frame stays the darkest: the first frame was not overwritten before its hand-over.
    EXPECT_LT(overlapped.frames[0][0], overlapped.frames[1][0]);
    std::free(plain.merged.data);
    std::free(overlapped.merged.data);
}

TEST(DebevecFusion, InPlaceOutputEqualsANewFrame) {
    hdrtest::OwnedFrame a(hdrtest::makeFrame(7, 5, [](int x, int y, int c) { return 0.02f * float(x + 3 * y + c); }));
    hdrtest::OwnedFrame b(hdrtest::makeFrame(7, 5, [](int x, int y, int c) { return std::min(1.0f, 0.09f * float(x + 2 * y + c)); }));
    const ResponseCurve response(RESPONSE_GAMMA);
    const WeightFunction weight(FLAT);
    const std::vector<FrameEnhanced> pairs = {{a.get(), 0.5f}, {b.get(), 1.0f}};
    hdrtest::OwnedFrame fresh(computeFusionDebevec(response, weight, pairs, {}, nullptr));
    ASSERT_TRUE(fresh);
    ASSERT_EQ(computeFusionDebevec(response, weight, pairs, {}, nullptr, a.get()), a.get());
    const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(fresh.get()));
    const ConstRGBPlanes q = PfsGetRGB(static_cast<const pfs::Frame*>(a.get()));
    EXPECT_EQ(0, std::memcmp(p.r, q.r, 35 * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(p.b, q.b, 35 * sizeof(float)));
    hdrtest::OwnedFrame small(PfsCreateFrame(3, 3));
    EXPECT_EQ(computeFusionDebevec(response, weight, pairs, {}, nullptr, small.get()), nullptr);
}

namespace {

// The files of a three-frame bracket (gains 1/4, 1 and 4, biases -2, 0 and +2) of w x h
// pictures with dark, mid and clipped values, so that every branch of the fusion is taken:
// `value(x, y, k)` is the middle frame's. `bits` 8 or 16; `tagged` embeds an Adobe RGB profile;
// frame `turned` (if any) carries a half-turn orientation; without `exposureData` the files carry
// no bias.
template <class Value>
std::vector<std::string> writeBracketFiles(const hdrtest::TempDir& dir, const std::string& stem, const char* ext, int w,
                                           int h, int bits, bool tagged, const Value& value, int turned = -1,
                                           bool exposureData = true) {
    std::vector<std::string> files;
    const float gains[3] = {0.25f, 1.0f, 4.0f}, biases[3] = {-2.0f, 0.0f, 2.0f};
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.file(stem + std::to_string(i) + "." + ext));
        std::vector<float> px(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    px[(std::size_t(y) * w + x) * 3 + k] = std::clamp(value(x, y, k) * gains[i], 0.0f, 1.0f);
        auto out = OIIO::ImageOutput::create(files.back());
        EXPECT_TRUE(out);
        if (!out) return {};
        OIIO::ImageSpec spec(w, h, 3, bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
        if (exposureData) spec.attribute("Exif:ExposureBiasValue", biases[i]);
        if (i == turned) spec.attribute("Orientation", 3);
        if (tagged) {
            const std::vector<std::uint8_t>& icc = qv::adobeRGBColorSpace()->icc();
            spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())), icc.data());
        }
        EXPECT_TRUE(out->open(files.back(), spec));
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
        EXPECT_TRUE(out->close());
    }
    return files;
}

// What a merge hands over: the merged image and each frame as floats or as bytes.
struct MergeOutcome {
    bool ok = false;
    std::string error;
    ARGBBuffer merged;
    std::vector<float> evs;
    std::vector<std::vector<float>> frames = std::vector<std::vector<float>>(3);
    std::vector<std::vector<std::uint8_t>> bytes = std::vector<std::vector<std::uint8_t>>(3);
    ~MergeOutcome() { std::free(merged.data); }
};

// Merges files 2, 0, 1 (or 2, 0 for two frames) of a bracket of w x h pictures; with `stored` the
// frames are handed over beside the merge and may come as bytes (every frame may with
// `everyFrameAsBytes`).
std::unique_ptr<MergeOutcome> mergeBracket(const std::vector<std::string>& files, std::size_t count, int w, int h,
                                           bool stored, bool everyFrameAsBytes) {
    auto o = std::make_unique<MergeOutcome>();
    std::vector<std::string> paths = {files[2], files[0], files[1]};
    if (count == 2) paths = {files[2], files[0]};
    BracketBytesSink bytesSink;
    if (stored)
        bytesSink = [&](std::size_t i, const std::string&, const std::uint8_t* rgb, std::size_t bw, std::size_t bh, float) {
            EXPECT_EQ(bw, std::size_t(w));
            EXPECT_EQ(bh, std::size_t(h));
            o->bytes[i].assign(rgb, rgb + bw * bh * 3);
        };
    o->ok = runHDRMerge(
        paths, QVHDRProcessorSettings{}, nullptr, o->merged, o->evs,
        [&](std::size_t i, const std::string&, const pfs::Frame* f, float) {
            const ConstRGBPlanes p = PfsGetRGB(f);
            for (std::size_t k = 0; k < PfsPixelCount(f); ++k) o->frames[i].insert(o->frames[i].end(), {p.r[k], p.g[k], p.b[k]});
        },
        &o->error, stored, bytesSink, everyFrameAsBytes);
    return o;
}

// The merged image and every frame of `streamed` are those of `plain`; frame i came as bytes
// exactly when `asBytes(i)`, as the plain frame's values clamped and rounded.
template <class AsBytes>
void expectSameMergeAndFrames(const MergeOutcome& plain, const MergeOutcome& streamed, std::size_t count, int w, int h,
                              const AsBytes& asBytes) {
    ASSERT_TRUE(plain.merged.data && streamed.merged.data);
    ASSERT_EQ(streamed.merged.width, std::size_t(w));
    ASSERT_EQ(streamed.merged.height, std::size_t(h));
    EXPECT_EQ(0, std::memcmp(plain.merged.data, streamed.merged.data, std::size_t(w) * h * 16));
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(plain.frames[i].size(), std::size_t(w) * h * 3) << i;
        EXPECT_EQ(streamed.bytes[i].empty(), !asBytes(i)) << i;
        EXPECT_EQ(streamed.frames[i].empty(), asBytes(i)) << i;
        if (!asBytes(i)) {
            EXPECT_EQ(plain.frames[i], streamed.frames[i]) << i;
            continue;
        }
        std::vector<std::uint8_t> expected;
        for (float v : plain.frames[i]) expected.push_back(bracketByte(v));
        EXPECT_EQ(streamed.bytes[i], expected) << i;
    }
}

}  // namespace

// The brightest frame of an 8-bit JPEG or PNG bracket may stay as its file's stored rows and be
// fused row by row: the merged image and every handed-over frame must be those of the plain
// order (untagged and tagged files, a size that splits into uneven rows of work, files with
// and without exposure data: without it the brightest frame is known only once all are read,
// and the others become floats from their stored rows); a bracket the stored form does not take
// (16-bit) hands every frame over as floats.
TEST(MergeDriver, StoredBrightestFrameGivesTheSameMergeAndFrames) {
    struct Case {
        const char* ext;
        bool tagged;
        int bits;
        bool stored;
        bool exposureData;
    };
    const Case cases[] = {{"jpg", false, 8, true, true},  {"jpg", true, 8, true, true},    {"png", false, 8, true, true},
                          {"png", false, 16, false, true}, {"jpg", true, 8, true, false}, {"png", false, 16, false, false}};
    const int w = 37, h = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + (c.tagged ? " tagged " : " ") + std::to_string(c.bits) + "-bit" +
                     (c.exposureData ? "" : " without exposure data"));
        hdrtest::TempDir dir;
        const std::vector<std::string> files = writeBracketFiles(
            dir, "f", c.ext, w, h, c.bits, c.tagged,
            [](int x, int y, int k) { return 0.02f + 0.9f * float((x * 5 + y * 11 + k * 7) % 41) / 40.0f; }, -1,
            c.exposureData);
        ASSERT_EQ(files.size(), 3u);
        for (std::size_t count : {3, 2}) {
            SCOPED_TRACE(std::to_string(count) + " frames");
            auto plain = mergeBracket(files, count, w, h, false, false);
            auto streamed = mergeBracket(files, count, w, h, true, false);
            EXPECT_TRUE(plain->ok) << plain->error;
            EXPECT_TRUE(streamed->ok) << streamed->error;
            expectSameMergeAndFrames(*plain, *streamed, count, w, h,
                                     [&](std::size_t i) { return c.stored && i + 1 == count; });
        }
    }
}

// With ghost removal the overlapped hand-over makes the ghost mask first and fuses over the
// first frame: the merged image and the frames must be those of the plain order, with a moving
// square so that the stitch runs, for three and four frames (two frames keep the plain order).
// The square is dark on a bright wall that every frame but the darkest clips, so that the plain
// merge of every count shows the square more than once (a ghost) and the stitch changes it.
TEST(MergeDriver, GhostRemovalOverTheFirstFrameGivesTheSameMergeAndFrames) {
    for (int count : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(count) + " frames");
        hdrtest::TempDir dir;
        std::vector<std::string> files;
        const int w = 104, h = 48;
        for (int i = 0; i < count; ++i) {
            files.push_back(dir.file("g" + std::to_string(i) + ".png"));
            const float gain = std::pow(2.0f, float(i) - 1.0f);
            std::vector<float> px(std::size_t(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A dark square that moves from frame to frame over a smooth bright wall.
                    const bool square = x >= 8 + 24 * i && x < 24 + 24 * i && y >= 12 && y < 30;
                    for (int k = 0; k < 3; ++k)
                        px[(std::size_t(y) * w + x) * 3 + k] =
                            std::clamp((square ? 0.1f : 1.1f + 0.3f * float(x + y + 3 * k) / float(w + h)) * gain, 0.0f, 1.0f);
                }
            auto out = OIIO::ImageOutput::create(files.back());
            ASSERT_TRUE(out);
            OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
            spec.attribute("Exif:ExposureBiasValue", float(i) - 1.0f);
            ASSERT_TRUE(out->open(files.back(), spec));
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
            ASSERT_TRUE(out->close());
        }
        auto run = [&](bool overlap, std::vector<std::vector<float>>& frames) {
            ARGBBuffer merged;
            std::vector<std::string> paths = files;
            std::vector<float> evs;
            std::string error;
            QVHDRProcessorSettings settings;
            settings.ghostReduction = true;
            frames.assign(std::size_t(count), {});
            EXPECT_TRUE(runHDRMerge(
                paths, settings, nullptr, merged, evs,
                [&](std::size_t i, const std::string&, const pfs::Frame* f, float) {
                    const ConstRGBPlanes p = PfsGetRGB(f);
                    const std::size_t n = PfsPixelCount(f);
                    frames[i].assign(p.r, p.r + n);
                    frames[i].insert(frames[i].end(), p.g, p.g + n);
                    frames[i].insert(frames[i].end(), p.b, p.b + n);
                },
                &error, overlap))
                << error;
            return merged;
        };
        std::vector<std::vector<float>> plainFrames, overlappedFrames;
        ARGBBuffer plain = run(false, plainFrames), overlapped = run(true, overlappedFrames);
        ASSERT_TRUE(plain.data && overlapped.data);
        EXPECT_EQ(0, std::memcmp(plain.data, overlapped.data, std::size_t(w) * h * 16));
        EXPECT_EQ(plainFrames, overlappedFrames);
        // The stitch ran: the merge differs from one without ghost removal inside the square.
        std::vector<std::string> paths = files;
        std::vector<float> evs;
        ARGBBuffer unghosted;
        std::string error;
        ASSERT_TRUE(runHDRMerge(paths, QVHDRProcessorSettings{}, nullptr, unghosted, evs,
                                [](std::size_t, const std::string&, const pfs::Frame*, float) {}, &error));
        EXPECT_NE(0, std::memcmp(plain.data, unghosted.data, std::size_t(w) * h * 16));
        std::free(plain.data);
        std::free(overlapped.data);
        std::free(unghosted.data);
    }
}

}  // namespace

// A caller that takes every frame as bytes gets a bracket of 8-bit files fused straight from
// their stored rows: the merged image and every frame must be those of the plain order, also
// when the files carry no exposure data and the order and the steps come from the stored rows. A
// bracket with a frame the stored form does not take (a turned picture) falls back to holding
// only the brightest frame, and a flat bracket fails as the plain order does.
TEST(MergeDriver, EveryFrameStoredGivesTheSameMergeAndFrames) {
    struct Case {
        const char* name;
        const char* ext;
        bool tagged;
        int turnedFrame;  // -1: none
        bool flat;
        bool exposureData = true;
    };
    const Case cases[] = {{"jpeg", "jpg", false, -1, false},
                          {"jpeg with a profile", "jpg", true, -1, false},
                          {"png", "png", false, -1, false},
                          {"middle frame turned", "jpg", false, 1, false},
                          {"flat", "png", false, -1, true},
                          {"jpeg with a profile, without exposure data", "jpg", true, -1, false, false},
                          {"middle frame turned, without exposure data", "jpg", false, 1, false, false}};
    const int w = 37, h = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hdrtest::TempDir dir;
        // Symmetric under a half turn, so a turned frame still lines up.
        const std::vector<std::string> files = writeBracketFiles(
            dir, "s", c.ext, w, h, 8, c.tagged,
            [&](int x, int y, int k) {
                const int sx = std::min(x, w - 1 - x), sy = std::min(y, h - 1 - y);
                return c.flat ? 0.1f : 0.02f + 0.9f * float((sx * 5 + sy * 11 + k * 7) % 41) / 40.0f;
            },
            c.turnedFrame, c.exposureData);
        ASSERT_EQ(files.size(), 3u);
        for (std::size_t count : {3, 2}) {
            SCOPED_TRACE(std::to_string(count) + " frames");
            auto plain = mergeBracket(files, count, w, h, false, false);
            auto stored = mergeBracket(files, count, w, h, true, true);
            ASSERT_EQ(plain->ok, !c.flat) << plain->error;
            ASSERT_EQ(stored->ok, plain->ok) << stored->error;
            EXPECT_EQ(stored->error, plain->error);
            if (!plain->ok) continue;
            // The two-frame run leaves out the middle file.
            const bool allStored = c.turnedFrame < 0 || (count == 2 && c.turnedFrame == 1);
            expectSameMergeAndFrames(*plain, *stored, count, w, h,
                                     [&](std::size_t i) { return allStored || i + 1 == count; });
        }
    }
}

namespace {

// Counts the full decodes of each file while it lives.
struct DecodeCounter {
    std::mutex mutex;
    std::map<std::string, int> counts;
    DecodeCounter() {
        setBracketDecodeObserver([this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[path];
        });
    }
    ~DecodeCounter() { setBracketDecodeObserver({}); }
};

}  // namespace

// A merge decodes each file of its bracket once, whichever way it goes: when the files' metadata
// gives the exposures and when their pixels must (the brightness order and the measured steps
// come from the frames the merge decodes anyway), with the frames held as floats or as their
// stored rows, for a bracket the stored form takes only in part (a turned frame) and one it does
// not take at all (16-bit), and with chromatic-aberration correction, which keeps the merged
// image as a frame.
TEST(MergeDriver, DecodesEveryFileOncePerMerge) {
    struct Case {
        const char* name;
        const char* ext;
        int bits;
        bool exposureData;
        int turnedFrame;  // -1: none
    };
    // (PNG files carry no bias here: the image library writes no EXIF into them.)
    const Case cases[] = {{"jpeg with exposure data", "jpg", 8, true, -1},
                          {"jpeg with exposure data, middle frame turned", "jpg", 8, true, 1},
                          {"jpeg without exposure data", "jpg", 8, false, -1},
                          {"jpeg without exposure data, middle frame turned", "jpg", 8, false, 1},
                          {"png without exposure data", "png", 8, false, -1},
                          {"16-bit png without exposure data", "png", 16, false, -1}};
    struct Way {
        const char* name;
        bool overlap, bytes, everyFrameAsBytes, chromaticAberration, document;
    };
    const Way ways[] = {{"frames handed over at the end", false, false, false, false, false},
                        {"frames handed over beside the merge", true, false, false, false, false},
                        {"brightest frame as stored rows", true, true, false, false, false},
                        {"every frame as stored rows", true, true, true, false, false},
                        {"every frame as stored rows, chromatic aberration corrected", true, true, true, true, false},
                        {"the document's merge", false, false, false, false, true}};
    const int w = 37, h = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hdrtest::TempDir dir;
        const std::vector<std::string> files = writeBracketFiles(
            dir, "d", c.ext, w, h, c.bits, false,
            [](int x, int y, int k) { return 0.02f + 0.9f * float((x * 5 + y * 11 + k * 7) % 41) / 40.0f; },
            c.turnedFrame, c.exposureData);
        ASSERT_EQ(files.size(), 3u);
        std::vector<std::string> ordered = files;
        std::vector<float> orderedEvs;
        ASSERT_TRUE(sortPathsByEvsAndGetEvs(ordered, orderedEvs));
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            std::vector<std::string> paths = {files[2], files[0], files[1]};
            DecodeCounter counter;
            if (way.document) {
                std::string error;
                EXPECT_TRUE(QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessorSettings{}, nullptr, &error))
                    << error;
            } else {
                QVHDRProcessorSettings settings;
                settings.chromaticAberrationCorrection = way.chromaticAberration;
                ARGBBuffer merged;
                std::vector<float> evs;
                std::string error;
                BracketBytesSink bytesSink;
                if (way.bytes) bytesSink = [](std::size_t, const std::string&, const std::uint8_t*, std::size_t, std::size_t, float) {};
                EXPECT_TRUE(runHDRMerge(
                    paths, settings, nullptr, merged, evs, [](std::size_t, const std::string&, const pfs::Frame*, float) {},
                    &error, way.overlap, bytesSink, way.everyFrameAsBytes))
                    << error;
                std::free(merged.data);
                // Darkest first, whether told or measured, with the values the ordering alone gives.
                EXPECT_EQ(paths, files);
                ASSERT_EQ(evs.size(), 3u);
                EXPECT_EQ(evs[1], 0.0f);
                EXPECT_LT(evs[0], 0.0f);
                EXPECT_GT(evs[2], 0.0f);
                EXPECT_EQ(evs, orderedEvs);
            }
            for (const std::string& f : files) EXPECT_EQ(counter.counts[f], 1) << f;
        }
    }
}

// Without exposure data the steps are measured from every other pixel of a half-megapixel frame:
// read from the stored rows of the files they are those of the decoded frames, and those the
// ordering alone measures, so the merge and its frames are the plain order's.
TEST(MergeDriver, StepsMeasuredFromStoredRowsAreThoseOfTheFrames) {
    const int w = 1024, h = 512;
    hdrtest::TempDir dir;
    const std::vector<std::string> files = writeBracketFiles(
        dir, "m", "jpg", w, h, 8, true,
        [](int x, int y, int k) { return 0.02f + 0.9f * float((x * 5 + y * 11 + k * 7) % 41) / 40.0f; }, -1, false);
    ASSERT_EQ(files.size(), 3u);
    auto plain = mergeBracket(files, 3, w, h, false, false);
    auto stored = mergeBracket(files, 3, w, h, true, true);
    ASSERT_TRUE(plain->ok) << plain->error;
    ASSERT_TRUE(stored->ok) << stored->error;
    std::vector<std::string> ordered = files;
    std::vector<float> evs;
    ASSERT_TRUE(sortPathsByEvsAndGetEvs(ordered, evs));
    EXPECT_EQ(ordered, files);
    EXPECT_EQ(plain->evs, evs);
    EXPECT_EQ(stored->evs, evs);
    expectSameMergeAndFrames(*plain, *stored, 3, w, h, [](std::size_t) { return true; });
}

namespace {

// Throws from the decode of the n-th frame of a merge on: a frame's memory running out while
// the others load on other workers.
struct FailingDecodes {
    FailingDecodes(int from, std::function<void()> raise) {
        setBracketDecodeObserver([this, from, raise](const std::string&) {
            if (++decodes >= from) raise();
        });
    }
    ~FailingDecodes() { setBracketDecodeObserver({}); }
    std::atomic<int> decodes{0};
};

}  // namespace

// Memory or a thread that runs short part-way through a merge, on whichever worker meets it: the
// merge fails saying there is not enough memory and what there is, whatever the stages (frames
// held as stored rows, or decoded to floats for the alignment), never with the allocator's words;
// another failure keeps its own.
TEST(MergeDriver, MemoryThatRunsOutPartWayIsSaidAsSuch) {
    hdrtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i) + ".jpg"));
        writeImage(paths.back(), 48, 32, 0.5f * float(i + 1), float(2 * i - 2));
    }
    const testmemory::MachineWithMemory machine(2'000'000'000);
    QVHDRProcessorSettings aligned;
    aligned.align = true;
    const std::function<void()> noMemory = [] { throw std::bad_alloc(); };
    const std::function<void()> noThread = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const std::function<void()> fault = [] { throw std::runtime_error("the decoder broke"); };
    const std::string merging = "There is not enough memory to merge these pictures: they need more than the 2.0 GB "
                                "that is available";
    // What the merge's estimate said it needs (the allocator's room and next to nothing for the
    // pixels), when something else took the memory after the merge began.
    const std::function<void()> takenMeanwhile = [available = machine.available] {
        available->store(100'000'000);
        throw std::bad_alloc();
    };
    const struct {
        const char* name;
        std::vector<std::string> files;
        QVHDRProcessorSettings settings;
        int from;
        std::function<void()> raise;
        std::string says;
    } cases[] = {
        {"stored rows, second frame", paths, {}, 2, noMemory, merging},
        {"stored rows, first frame", paths, {}, 1, noMemory, merging},
        {"floats for the alignment, third frame", paths, aligned, 3, noMemory, merging},
        {"a thread", paths, {}, 2, noThread, merging},
        {"one picture", {paths[1]}, {}, 1, noMemory,
         "There is not enough memory to open this picture: it needs more than the 2.0 GB that is available"},
        {"another fault", paths, {}, 2, fault, "The images could not be merged: the decoder broke"},
        {"memory taken meanwhile", paths, {}, 2, takenMeanwhile,
         "There is not enough memory to merge these pictures: they need about 300 MB and 100 MB is available"},
    };
    for (const auto& c : cases) {
        machine.available->store(2'000'000'000);
        FailingDecodes failing(c.from, c.raise);
        std::string error;
        EXPECT_FALSE(QVHDRProcessor::makeHDRImageFromPaths(c.files, c.settings, nullptr, &error)) << c.name;
        EXPECT_EQ(error, c.says) << c.name;
    }
    // With the memory back, the same bracket merges.
    machine.available->store(2'000'000'000);
    std::string error;
    EXPECT_TRUE(QVHDRProcessor::makeHDRImageFromPaths(paths, {}, nullptr, &error)) << error;
}

// Memory that runs out once the frames are merged, while their encodings are copied onto the
// merged image, fails the merge as any lack of memory does: with what it needs and what there is,
// never with the allocator's words.
TEST(MergeDriver, MemoryThatRunsOutWhileTheFramesAreKeptIsSaidAsSuch) {
    hdrtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i) + ".jpg"));
        writeImage(paths.back(), 96, 64, 0.5f * float(i + 1), float(2 * i - 2));
    }
    const testmemory::MachineWithMemory machine(2'000'000'000);
    std::string error;
    const QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(paths, {}, nullptr, &error);
    ASSERT_TRUE(merged) << error;
    // The largest encoding the image keeps, and how many allocations of its size a merge makes:
    // the last is its copy onto the merged image.
    std::size_t largest = 0;
    for (const auto& frame : merged->hdrFrames()) largest = std::max(largest, frame.size());
    ASSERT_GT(largest, 0u);
    int ofThatSize = 0;
    {
        const hdrtest::RefuseAllocationOfSize counted(largest, 0);
        ASSERT_TRUE(QVHDRProcessor::makeHDRImageFromPaths(paths, {}, nullptr, &error)) << error;
        ofThatSize = counted.seen();
    }
    ASSERT_GE(ofThatSize, 1);
    const hdrtest::RefuseAllocationOfSize refused(largest, ofThatSize);
    EXPECT_FALSE(QVHDRProcessor::makeHDRImageFromPaths(paths, {}, nullptr, &error));
    EXPECT_EQ(refused.seen(), ofThatSize);
    EXPECT_EQ(error,
              "There is not enough memory to merge these pictures: they need more than the 2.0 GB that is available");
}
