// The layer effect: blend, opacity, the final clamp, the group switch, the blend-mode notice and
// the mask read through the crop (unrotated and rotated).

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "TestEffects.h"
#include "layercore/QVMask.h"

namespace {

QVImage::Ref filled(std::size_t w, std::size_t h, float a, float r, float g, float b) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t i = 0; i < w * h; ++i) buf[i * 4] = a, buf[i * 4 + 1] = r, buf[i * 4 + 2] = g, buf[i * 4 + 3] = b;
    return QVImage::withBuffer(buf, w, h);
}

struct LayerEffectFixture : ::testing::Test {
    void SetUp() override {
        QVRegisterLayerGroupClasses();
        group = QVMakeGroup("QVFinalGroup");
        ASSERT_TRUE(group);
        ASSERT_EQ(group->effects().size(), 1u);
        effect = std::dynamic_pointer_cast<QVFinalEffect>(group->effects()[0]);
        ASSERT_TRUE(effect);
    }
    // top (0.9, 0.8, 1.5, -0.2) over base (0.4, 0.2, 0.4, 0.6) with the given opacity and mode.
    std::vector<float> run(float opacity, std::uint32_t mode) {
        effect->parameterForKey("amount")->setValue(opacity);
        effect->setBlendMode(mode);
        QVImage::Ref top = filled(3, 2, 0.9f, 0.8f, 1.5f, -0.2f), base = filled(3, 2, 0.4f, 0.2f, 0.4f, 0.6f);
        QVImage::Ref out = filled(3, 2, 7, 7, 7, 7);
        QVPreprocessor pre;
        lgtest::preparePass(pre, top, base);
        EXPECT_TRUE(effect->processImage(top, out, nullptr, pre));
        return std::vector<float>(out->data(), out->data() + 4);
    }
    QVGroup::Ref group;
    std::shared_ptr<QVFinalEffect> effect;
};

TEST_F(LayerEffectFixture, OpacityMixesTheBlendOverTheBaseAndClamps) {
    struct Case {
        float opacity;
        std::uint32_t mode;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0, 0, {0.4f, 0.2f, 0.4f, 0.6f}},                      // the base
        {100, 0, {0.9f, 0.8f, 1.0f, 0.0f}},                    // the top, clamped
        {40, 0, {0.6f, 0.44f, 0.84f, 0.28f}},                  // base + 0.4 (top - base)
        // multiply: (0.16, 0.6, -0.12), A the layer's own 0.9; mixed at 0.5
        {50, 4, {0.65f, 0.18f, 0.5f, 0.24f}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = run(c.opacity, c.mode);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << c.opacity << " mode " << c.mode << " " << i;
    }
}

TEST_F(LayerEffectFixture, NeverBypassedAndTheGroupSwitchMeansFullOpacity) {
    EXPECT_FALSE(effect->bypassOnDefaultParametersForCamData(QVDefaultCamData()));
    EXPECT_TRUE(group->needsProcessingForData(QVDefaultCamData()));
    group->setEnabled(false);
    const std::vector<float> out = run(0, 0);
    EXPECT_NEAR(out[1], 0.8f, 1e-6f);
    EXPECT_NEAR(out[2], 1.0f, 1e-6f);
}

TEST_F(LayerEffectFixture, ParametersAndBlendModeNotice) {
    const auto& params = group->parameters();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[1]->identifier(), "QVFinalEffect_amount");
    EXPECT_EQ(params[1]->name(), "Opacity");
    EXPECT_EQ(params[1]->minValue(), 0);
    EXPECT_EQ(params[1]->maxValue(), 100);
    EXPECT_EQ(params[1]->defaultValue(), 100);
    EXPECT_TRUE(params[1]->onGroupBackground());
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(params[2]);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->identifier(), "FinalEffectCustomParameter");
    EXPECT_EQ(cell->cellClass(), "QVLayerPropertiesCellView");
    EXPECT_TRUE(cell->values().empty());

    auto layer = std::make_shared<RecordingLayer>();
    group->setParent(layer);
    effect->setBlendMode(3);
    EXPECT_EQ(effect->blendMode(), 3u);
    EXPECT_EQ(layer->changedIndexes, std::vector<std::int64_t>{0});
    EXPECT_EQ(std::dynamic_pointer_cast<QVFinalEffect>(effect->copy())->blendMode(), 3u);
}

TEST(LayerEffect, AFreshInstanceWithoutABelowImageClampsThePicture) {
    QVRegisterLayerGroupClasses();
    QVFinalEffect effect;
    QVImage::Ref image = filled(2, 2, 1.5f, -0.25f, 0.5f, 3.0f);
    QVPreprocessor pre;
    lgtest::preparePass(pre, image);
    ASSERT_TRUE(effect.processImage(image, image, nullptr, pre));
    const std::vector<float> out(image->data(), image->data() + 4);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.0f, 0.5f, 1.0f}));
}

// ---- the mask ------------------------------------------------------------------------------------

// Base 0.2 and top 0.8 in every channel, normal mode, full opacity: each result is
// 0.2 + 0.6 m / 255 with m the mask byte read for the pixel.
std::vector<int> maskBytesRead(const QVFinalMaskGeometry& geometry, std::uint32_t w, std::uint32_t h) {
    std::vector<float> base(w * h * 4, 0.2f), top(w * h * 4, 0.8f), out(w * h * 4, 0.0f);
    QVFinalEffect::composite(base.data(), top.data(), out.data(), w, h, 0, 1.0f, &geometry);
    std::vector<int> bytes;
    for (std::size_t i = 0; i < w * h; ++i) bytes.push_back(static_cast<int>(std::lround((out[i * 4 + 1] - 0.2f) / 0.6f * 255.0f)));
    return bytes;
}

TEST(LayerEffectMask, UnrotatedCropReadsTheMatchingPartOfTheMask) {
    // An 8 x 4 mask whose byte is 10 x row + column (row 0 on top); the pass shows the bottom-right
    // quarter of an 8 x 4 original (crop y counts from the bottom) at 4 x 2 pixels.
    std::vector<std::uint8_t> plane(32);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) plane[r * 8 + c] = static_cast<std::uint8_t>(10 * r + c);
    QVFinalMaskGeometry g;
    g.plane = plane.data(), g.maskWidth = 8, g.maskHeight = 4;
    g.cropRect = {4, 0, 4, 2}, g.originalSize = {8, 4};
    EXPECT_EQ(maskBytesRead(g, 4, 2), (std::vector<int>{24, 25, 26, 27, 34, 35, 36, 37}));
    // The whole original at half size: every other column, and rows 1 and 3 (counted up from the
    // bottom row, 3 - 2 (1 - y)).
    g.cropRect = {0, 0, 8, 4};
    EXPECT_EQ(maskBytesRead(g, 4, 2), (std::vector<int>{10, 12, 14, 16, 30, 32, 34, 36}));
    // A crop larger than the original is clamped to it.
    g.cropRect = {0, 0, 80, 40};
    EXPECT_EQ(maskBytesRead(g, 4, 2), (std::vector<int>{10, 12, 14, 16, 30, 32, 34, 36}));
}

TEST(LayerEffectMask, FullByteGivesTheFullLayerAndZeroTheBase) {
    std::vector<std::uint8_t> plane = {0, 255, 128, 64};
    QVFinalMaskGeometry g;
    g.plane = plane.data(), g.maskWidth = 2, g.maskHeight = 2;
    g.cropRect = {0, 0, 2, 2}, g.originalSize = {2, 2};
    std::vector<float> base(16, 0.2f), top(16, 0.8f), out(16, 0.0f);
    QVFinalEffect::composite(base.data(), top.data(), out.data(), 2, 2, 0, 0.5f, &g);
    EXPECT_FLOAT_EQ(out[1], 0.2f);
    EXPECT_FLOAT_EQ(out[5], 0.2f + 0.6f * 0.5f);
    EXPECT_FLOAT_EQ(out[9], 0.2f + 0.6f * 0.5f * 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(out[0], 0.2f);  // A mixes too
}

TEST(LayerEffectMask, RotatedCropTurnsTheReadAndStaysOnThePlane) {
    // Left half of an 8 x 4 mask 0, right half 255. The crop description's rectangle (2, 1, 4, 2)
    // of an 8 x 4 rotated image; the pass renders the whole 4 x 2 crop. Unturned, pixel (x, y)
    // reads (x + 2, y + 1) with the 8-bit bilinear weights summing to 254: 255 -> 253.
    std::vector<std::uint8_t> plane(32);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) plane[r * 8 + c] = c < 4 ? 0 : 255;
    QVFinalMaskGeometry g;
    g.plane = plane.data(), g.maskWidth = 8, g.maskHeight = 4;
    g.cropRect = {0, 0, 4, 2}, g.originalSize = {4, 2};
    g.rotated = true, g.rotatedCrop = {2, 1, 4, 2}, g.rotatedImageSize = {8, 4};
    g.rotation = 0;
    EXPECT_EQ(maskBytesRead(g, 4, 2), (std::vector<int>{0, 0, 253, 253, 0, 0, 253, 253}));
    // Half a turn about the crop's centre (4, 2) mirrors the columns: x reads 6 - x (the last
    // bilinear weight may round either way at the plane's edge).
    g.rotation = std::numbers::pi;
    std::vector<bool> covered;
    for (int v : maskBytesRead(g, 4, 2)) covered.push_back(v >= 253);
    EXPECT_EQ(covered, (std::vector<bool>{true, true, true, false, true, true, true, false}));
    // A rectangle far off the plane reads its edge instead of memory outside it.
    g.rotatedCrop = {-500, -300, 4, 2};
    g.rotation = 0.3;
    const std::vector<int> edge = maskBytesRead(g, 4, 2);
    for (int v : edge) EXPECT_TRUE(v == 0 || v == 253) << v;
}

}  // namespace

namespace {

TEST(LayerEffectMask, TheLayerMaskOfThePassAndItsGradientPreview) {
    QVRegisterLayerGroupClasses();
    auto group = QVMakeGroup("QVFinalGroup");
    auto effect = group->effects()[0];
    QVMask::Ref mask = QVMask::withSize(qv::Size{4, 2});
    ASSERT_TRUE(mask);
    mask->setUndoData({0, 51, 102, 255, 255, 204, 153, 0}, QVMaskRect{0, 0, 4, 2});
    QVImage::Ref top = filled(4, 2, 0.8f, 0.8f, 0.8f, 0.8f), base = filled(4, 2, 0.2f, 0.2f, 0.2f, 0.2f);
    auto render = [&](bool withThumbnail) {
        QVImage::Ref out = filled(4, 2, 0, 0, 0, 0);
        QVPreprocessor pre;
        lgtest::preparePass(pre, top, base);
        pre.setMask(mask);
        EXPECT_TRUE(effect->processImage(top, out, withThumbnail ? top : nullptr, pre));
        std::vector<float> r;
        for (int i = 0; i < 8; ++i) r.push_back(out->data()[i * 4 + 1]);
        return r;
    };
    const std::vector<float> masked = render(false);
    const int bytes[] = {0, 51, 102, 255, 255, 204, 153, 0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(masked[i], 0.2f + 0.6f * bytes[i] / 255.0f, 1e-6f) << i;

    mask->setEnabled(false);
    for (float v : render(false)) EXPECT_NEAR(v, 0.8f, 1e-6f);
    mask->setEnabled(true);

    // A gradient being placed shows in renders that carry a thumbnail, not in the uncached pass.
    mask->generateGradientAtRelativePoint(QVPoint{0.5, 0.5}, 0.0, 0.25, 1.0);
    EXPECT_EQ(render(false), masked);
    EXPECT_NE(render(true), masked);
}

}  // namespace
