// The shipped textures are small seamless tiles: laid over a photo they repeat at one texel a
// photo pixel, so their grain is as fine on a large frame as on a small one, and a reduced
// preview shows it as the full-size picture scaled down would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVPreprocessor.h"
#include "layergroups/QVLayerGroups.h"
#include "presets/QVTextureGenerator.h"
#include "presets/QVTexturesManager.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

class TextureGrainTest : public ScratchFixture {
protected:
    void SetUp() override {
        ScratchFixture::SetUp();
        QVRegisterLayerGroupClasses();
        QVTexturesManager::setDefaultManager(std::make_shared<QVTexturesManager>(ORVANE_SOURCE_SHARE_DIR));
    }

    static QVTexture::Ref shipped(const std::string& id) {
        auto path = QVTexturesManager::defaultManager()->pathForTextureWithID(id);
        EXPECT_TRUE(path) << id;
        return path ? QVTexture::textureWithID(id, *path) : nullptr;
    }

    // A flat mid-grey photo of w x h with the texture laid over it at amount 100; the region
    // `crop` (y from the bottom) of the w x h photo is rendered at outW x outH.
    static QVImage::Ref overlay(const QVTexture::Ref& texture, std::size_t w, std::size_t h, std::size_t outW,
                                std::size_t outH) {
        auto image = QVImage::withBuffer(static_cast<float*>(std::malloc(outW * outH * 16)), outW, outH);
        for (std::size_t i = 0; i < outW * outH; ++i) {
            float* p = image->data() + i * 4;
            p[0] = 1, p[1] = p[2] = p[3] = 0.5f;
        }
        auto effect = QVMakeEffect("QVDirtAndScratchesEffect");
        EXPECT_TRUE(effect);
        std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0])
            ->updateValues({qv::ArchiveValue::object(texture)}, false);
        effect->parameters()[1]->setValue(100);
        QVPreprocessor pre;
        pre.setImage(image, image, {double(w), double(h)}, {0, 0, double(w), double(h)}, image->camData());
        effect->processImage(image, image, nullptr, pre);
        return image;
    }

    struct Grain {
        double spread;       // standard deviation of the green channel
        double correlation;  // between horizontal neighbours
    };
    static Grain grainOf(const QVImage& image) {
        const std::size_t w = image.imageWidth(), h = image.imageHeight();
        auto g = [&](std::size_t x, std::size_t y) { return double(image.data()[(y * w + x) * 4 + 2]); };
        double sum = 0, sq = 0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) sum += g(x, y), sq += g(x, y) * g(x, y);
        const double n = double(w * h), mean = sum / n, var = sq / n - mean * mean;
        double cov = 0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x + 1 < w; ++x) cov += (g(x, y) - mean) * (g(x + 1, y) - mean);
        cov /= double((w - 1) * h);
        return {std::sqrt(var), var > 0 ? cov / var : 0};
    }
};

TEST_F(TextureGrainTest, ShippedTilesAreTiledTheUsersPicturesStretched) {
    for (const auto& d : QVTextureGenerator::definitions()) {
        auto t = shipped(d.identifier);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->tileScale(), 1.0) << d.identifier;
    }
    // A picture of the user's with a catalogue texture's identifier is not the catalogue's tile.
    writeGrey(root / "grey.png");
    fs::rename(root / "grey.png", root / "Fine Grain");
    EXPECT_FALSE(QVTexture::textureWithID("Fine Grain", (root / "Fine Grain").string())->tileScale());
    EXPECT_FALSE(QVTexture::textureWithPath((root / "paper.png").string())->tileScale());
}

// A shipped tile laid "Normal" over the region (100, 50, 40, 30) of a 600 x 400 photo (y from the
// bottom) at its own scale: each pixel shows the tile's texel at that pixel's place on the whole
// photo counted from its top-left corner, repeating: column (100 + x) mod tw, row (400 - 50 - 30 +
// y) mod th.
TEST_F(TextureGrainTest, ATileRepeatsTexelByTexelFromThePhotosTopLeft) {
    auto t = shipped("Fine Grain");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->image());
    t->setBlendMode(0);
    const std::size_t tw = t->image()->imageWidth(), th = t->image()->imageHeight();
    ASSERT_GE(tw, 2u);
    constexpr std::size_t W = 40, H = 30;
    auto image = QVImage::withBuffer(static_cast<float*>(std::malloc(W * H * 16)), W, H);
    for (std::size_t i = 0; i < W * H * 4; ++i) image->data()[i] = 0.5f;
    auto effect = QVMakeEffect("QVDirtAndScratchesEffect");
    ASSERT_TRUE(effect);
    std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0])->updateValues({qv::ArchiveValue::object(t)}, false);
    effect->parameters()[1]->setValue(100);
    QVPreprocessor pre;
    pre.setImage(image, image, {600, 400}, {100, 50, double(W), double(H)}, image->camData());
    ASSERT_TRUE(effect->processImage(image, image, nullptr, pre));
    const float* T = t->image()->data();
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x)
            for (int c = 1; c < 4; ++c) {
                const float texel = T[(((320 + y) % th) * tw + (100 + x) % tw) * 4 + c];
                ASSERT_NEAR(image->data()[(y * W + x) * 4 + c], std::clamp(texel, 0.0f, 1.0f), 1e-6f) << x << "," << y;
            }
}

TEST_F(TextureGrainTest, FineGrainKeepsItsSizeOnALargePhoto) {
    auto t = shipped("Fine Grain");
    ASSERT_TRUE(t);
    const Grain small = grainOf(*overlay(t, 480, 320, 480, 320));
    const Grain large = grainOf(*overlay(t, 3000, 2000, 3000, 2000));
    // White noise a texel a pixel: neighbours are unrelated on both frames (stretched over the
    // large one, each texel would cover 12 x 8 pixels and neighbours would be nearly equal).
    EXPECT_LT(std::abs(small.correlation), 0.15);
    EXPECT_LT(std::abs(large.correlation), 0.15);
    EXPECT_GT(small.spread, 0.02);
    EXPECT_NEAR(large.spread, small.spread, small.spread * 0.1);
}

TEST_F(TextureGrainTest, AReducedPreviewShowsTheGrainAsTheFullSizeScaledDown) {
    auto t = shipped("Fine Grain");
    ASSERT_TRUE(t);
    const std::size_t W = 2400, H = 1600, k = 4;
    QVImage::Ref full = overlay(t, W, H, W, H);
    // The full-size picture scaled down by k x k box means.
    auto reduced = QVImage::withBuffer(static_cast<float*>(std::malloc((W / k) * (H / k) * 16)), W / k, H / k);
    for (std::size_t y = 0; y < H / k; ++y)
        for (std::size_t x = 0; x < W / k; ++x)
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (std::size_t j = 0; j < k; ++j)
                    for (std::size_t i = 0; i < k; ++i) acc += full->data()[((y * k + j) * W + x * k + i) * 4 + c];
                reduced->data()[(y * (W / k) + x) * 4 + c] = float(acc / double(k * k));
            }
    const Grain expected = grainOf(*reduced);
    const Grain preview = grainOf(*overlay(t, W, H, W / k, H / k));
    EXPECT_LT(expected.spread, grainOf(*full).spread * 0.5);
    EXPECT_NEAR(preview.spread, expected.spread, expected.spread * 0.25);
}

}  // namespace
