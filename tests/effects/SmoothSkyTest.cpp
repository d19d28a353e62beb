// A smooth sky stays smooth: the Structure boost lifts texture, not the noise of a flat area, and a
// JPEG bracket's sky (a sunset made for the purpose), merged and tone-mapped by a new layer's
// adjustments, keeps about the fine detail of its frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "LayerGroupsTestUtil.h"
#include "PrivateFolder.h"
#include "SyntheticSunset.h"

namespace {

// The spread of the luma about its 3 x 3 mean over `box`, in levels of 255: the fine detail that
// noise, JPEG blocks and texture all give.
double fineDetail(const QVImage::Ref& img, const cv::Rect& box) {
    const int w = static_cast<int>(img->imageWidth());
    auto luma = [&](int x, int y) {
        const float* p = img->data() + (static_cast<std::size_t>(y) * w + x) * 4;
        return 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3];
    };
    double sum = 0, sum2 = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            double mean = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) mean += luma(x + dx, y + dy);
            const double d = 255.0 * (luma(x, y) - mean / 9.0);
            sum += d, sum2 += d * d;
        }
    const double n = static_cast<double>(box.area());
    return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
}

// Structure at the first layer's 20 (a gain of 2.2) over grey with a level of noise on the left
// and a texture of ten levels on the right: the texture gains contrast, the flat half's noise
// stays as it was (the whole boost made it 2.2 times as strong).
TEST(SmoothSky, StructureLiftsTextureAndLeavesAFlatAreasNoise) {
    const std::size_t w = 192, h = 96;
    const QVImage::Ref in = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    std::mt19937 rng(3);
    std::normal_distribution<float> level(0.0f, 1.0f / 255.0f), texture(0.0f, 10.0f / 255.0f);
    for (std::size_t i = 0; i < w * h; ++i) {
        const float v = 0.6f + (i % w < w / 2 ? level(rng) : texture(rng));
        float* p = in->data() + i * 4;
        p[0] = 1.0f, p[1] = p[2] = p[3] = v;
    }
    auto structure = std::make_shared<QVStructureGroup>();
    structure->setupEffectsToDefaultValuesForLayerIndex(0);
    const QVImage::Ref out = lgtest::render({structure}, in);
    const cv::Rect flat(8, 8, 80, 80), textured(104, 8, 80, 80);
    const double flatGain = fineDetail(out, flat) / fineDetail(in, flat);
    const double textureGain = fineDetail(out, textured) / fineDetail(in, textured);
    EXPECT_LT(flatGain, 1.1);
    EXPECT_GT(textureGain, 1.2);
}

// A new layer's adjustments (Tone Mapping, Tone, Structure at the first layer's 20) over the merge
// of `paths`, clamped to the display range.
QVImage::Ref toneMappedMerge(const std::vector<std::string>& paths) {
    std::string error;
    const QVImage::Ref merged =
        QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessor::defaultQVHDRProcessorSettings(), nullptr, &error);
    EXPECT_TRUE(merged) << error;
    if (!merged) return nullptr;
    auto structure = std::make_shared<QVStructureGroup>();
    structure->setupEffectsToDefaultValuesForLayerIndex(0);
    const QVImage::Ref out = lgtest::render(
        {std::make_shared<QVNewHDRCompressionGroup>(), std::make_shared<QVToneGroup>(), structure}, merged);
    lgtest::clampImage(out);
    return out;
}

// The merged and tone-mapped sky's fine detail against the frames' own and against the middle
// frame's tone-mapped alone. The frames' JPEG blocks used to come out as squares: each pixel's
// frames chosen by its own noise (the frames, linearised through the merge's curve, disagree
// about the sky), then the whole Structure boost on a flat sky; here the sky came out at 4.3
// times the noisiest frame's fine detail and 2.2 times the middle frame's tone-mapped alone.
TEST(SmoothSky, AMergedSkyKeepsAboutTheFineDetailOfItsFrames) {
    QVRegisterLayerGroupClasses();
    const std::vector<std::string> paths = sunset::writeBracket(testoutput::privateFolder().string(), 360, 240);
    ASSERT_EQ(paths.size(), 3u);
    const QVImage::Ref ours = toneMappedMerge(paths), frame = toneMappedMerge({paths[1]});
    ASSERT_TRUE(ours && frame);
    lgtest::savePNG(ours, "sunset_merged");
    lgtest::savePNG(frame, "sunset_middle_frame");
    const cv::Rect sky = sunset::skyBox(360, 240);
    double frames = 0.0;
    for (const std::string& p : paths) {
        const QVImage::Ref f = QVImage::withPath(p);
        ASSERT_TRUE(f) << p;
        frames = std::max(frames, fineDetail(f, sky));
    }
    const double merged = fineDetail(ours, sky), alone = fineDetail(frame, sky);
    EXPECT_LT(merged, 1.5 * frames) << "merged " << merged << " levels, the frames up to " << frames;
    EXPECT_LT(merged, 1.3 * alone) << "merged " << merged << " levels, the middle frame tone-mapped alone " << alone;
}

}  // namespace
