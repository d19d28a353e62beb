// A smooth sky stays smooth: a JPEG bracket's sky (a sunset made for the purpose), merged and
// tone-mapped by a new layer's adjustments, keeps about the fine detail of its frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The merged and tone-mapped sky's fine detail against each frame's through the same tone mapping
// (a new layer's adjustments, Structure's boost included). The frames' JPEG blocks used to come
// out as squares: each pixel's frames chosen by its own noise (the frames, linearised through the
// merge's curve, disagree about the sky); here the sky came out at 2.2 times the middle frame's
// tone-mapped alone.
TEST(SmoothSky, AMergedSkyKeepsAboutTheFineDetailOfItsFrames) {
    QVRegisterLayerGroupClasses();
    const std::vector<std::string> paths = sunset::writeBracket(testoutput::privateFolder().string(), 360, 240);
    ASSERT_EQ(paths.size(), 3u);
    const QVImage::Ref ours = toneMappedMerge(paths);
    ASSERT_TRUE(ours);
    lgtest::savePNG(ours, "sunset_merged");
    const cv::Rect sky = sunset::skyBox(360, 240);
    double frames = 0.0, middle = 0.0;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const QVImage::Ref f = toneMappedMerge({paths[k]});
        ASSERT_TRUE(f) << paths[k];
        if (k == 1) lgtest::savePNG(f, "sunset_middle_frame");
        const double d = fineDetail(f, sky);
        frames = std::max(frames, d);
        if (k == 1) middle = d;
    }
    const double merged = fineDetail(ours, sky);
    EXPECT_LT(merged, 1.5 * frames) << "merged " << merged << " levels, the frames tone-mapped alone up to " << frames;
    EXPECT_LT(merged, 1.3 * middle) << "merged " << merged << " levels, the middle frame tone-mapped alone " << middle;
}

}  // namespace
