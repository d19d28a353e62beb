// Texture overlay: the empty texture passes the picture, the blend table and Amount on a uniform
// texture, the mapping that keeps the texture on the photograph under a crop, the limit to
// [0, 1], the gating and the progress the rows report.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "LayerGroupsTestUtil.h"
#include "foundation/Parallel.h"
#include "presets/QVTexture.h"
#include "services/QVProgress.h"

namespace {

// A texture file of w x h pixels: uniform grey, or a left-to-right ramp.
QVTexture::Ref textureFile(const std::string& name, std::size_t w, std::size_t h, bool ramp, std::uint32_t mode,
                           std::uint64_t scaleMode) {
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = img->data() + (y * w + x) * 4;
            const float v = ramp ? static_cast<float>(x) / static_cast<float>(w - 1) * 0.8f + 0.1f * static_cast<float>(y % 2) : 0.5f;
            p[0] = 1, p[1] = v, p[2] = v, p[3] = v;
        }
    const std::filesystem::path dir = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "textures";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*img->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB), "public.png", nullptr, path, &error)) << error;
    QVTexture::Ref t = QVTexture::textureWithPath(path);
    t->setBlendMode(mode);
    t->setScaleMode(scaleMode);
    return t;
}

QVEffect::Ref overlay(const QVTexture::Ref& t, float amount) {
    QVRegisterLayerGroupClasses();
    auto e = std::dynamic_pointer_cast<QVDirtAndScratchesEffect>(QVMakeEffect("QVDirtAndScratchesEffect"));
    EXPECT_TRUE(e);
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters()[0]);
    EXPECT_EQ(cell->cellClass(), "QVDirtAndScratchesCell");
    EXPECT_TRUE(cell->isHidden());
    if (t) cell->updateValues({qv::ArchiveValue::object(t)}, false);
    e->parameterForKey("Amount")->setValue(amount);
    return e;
}


TEST(TextureOverlay, EmptyTexturePassesThePicture) {
    QVEffect::Ref e = overlay(nullptr, 80);
    const QVImage::Ref input = lgtest::makeScene(24, 16);
    EXPECT_TRUE(lgtest::bitIdentical(lgtest::runEffect(e, input), input));
    EXPECT_TRUE(e->hasChangedValues());  // Amount moved
    e->parameterForKey("Amount")->setValue(0);
    EXPECT_FALSE(e->hasChangedValues());
}

TEST(TextureOverlay, BlendModesAndAmountOnAUniformTexture) {
    const QVImage::Ref input = lgtest::makeDisplayImage(20, 12);
    for (std::uint32_t mode : {0u, 1u, 2u, 3u, 5u, 7u}) {
        QVTexture::Ref t = textureFile("grey", 4, 4, false, mode, 1);
        ASSERT_TRUE(t->image());
        const float s = t->image()->data()[1];  // the decoded texel
        for (float amount : {100.0f, -100.0f, 50.0f}) {
            QVEffect::Ref e = overlay(t, amount);
            EXPECT_TRUE(e->hasChangedValues());
            const QVImage::Ref out = lgtest::runEffect(e, input);
            const float a = (amount + 100.0f) * 0.01f - 1.0f;
            for (std::size_t i = 0; i < 20 * 12; i += 13) {
                const float b = input->data()[i * 4 + 1];
                float blend;
                switch (mode) {
                    case 0: blend = s; break;
                    case 1: blend = s < 0.5f ? b * b * (1 - 2 * s) + 2 * b * s : 2 * b * (1 - s) + (2 * s - 1) * std::sqrt(b); break;
                    case 3: blend = b < 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); break;
                    case 5: blend = b + s - b * s; break;
                    default: blend = b * s; break;  // hard light and the rest draw as multiply
                }
                EXPECT_NEAR(out->data()[i * 4 + 1], std::clamp(b + a * (blend - b), 0.0f, 1.0f), 1e-5f) << mode << " " << amount;
                EXPECT_EQ(out->data()[i * 4], std::clamp(input->data()[i * 4], 0.0f, 1.0f));
            }
        }
    }
}

TEST(TextureOverlay, TheTextureStaysOnThePhotographAndValuesAreLimited) {
    QVTexture::Ref t = textureFile("ramp", 16, 8, true, 4, 1);
    QVEffect::Ref e = overlay(t, 100);
    const QVImage::Ref whole = lgtest::makeDisplayImage(64, 32);
    const QVImage::Ref full = lgtest::runEffect(e, whole);
    // Columns 32..63 of the original (the right half) at full size.
    auto half = QVImage::withBuffer(static_cast<float*>(std::malloc(32 * 32 * 16)), 32, 32);
    for (std::size_t y = 0; y < 32; ++y) std::memcpy(half->data() + y * 32 * 4, whole->data() + (y * 64 + 32) * 4, 32 * 16);
    const QVImage::Ref cropped = lgtest::runEffect(e, half, qv::Size{64, 32}, qv::Rect{32, 0, 32, 32});
    for (std::size_t y = 0; y < 32; ++y)
        for (std::size_t x = 0; x < 32; ++x)
            ASSERT_NEAR(cropped->data()[(y * 32 + x) * 4 + 2], full->data()[(y * 64 + x + 32) * 4 + 2], 1e-5f) << x << "," << y;
    // The ramp runs left to right across the original: multiply darkens the left more.
    EXPECT_LT(full->data()[(16 * 64 + 2) * 4 + 2] / whole->data()[(16 * 64 + 2) * 4 + 2],
              full->data()[(16 * 64 + 61) * 4 + 2] / whole->data()[(16 * 64 + 61) * 4 + 2]);
    // HDR values are limited even at Amount 0 once a texture is chosen.
    const QVImage::Ref scene = lgtest::makeScene(24, 16);
    scene->data()[1] = 1.5f;
    e->parameterForKey("Amount")->setValue(0);
    EXPECT_EQ(lgtest::runEffect(e, scene)->data()[1], 1.0f);
}

TEST(TextureOverlay, RowsReportTheirWork) {
    QVEffect::Ref e = overlay(textureFile("grey", 4, 4, false, 5, 0), 60);
    const QVImage::Ref input = lgtest::makeDisplayImage(30, 10);
    qv::ScopedThreadLimit one(1);
    const std::int64_t before = QVProgressGet();
    lgtest::runEffect(e, input);
    EXPECT_EQ(QVProgressGet() - before, 9 * 30);  // every row but the first
    EXPECT_EQ(e->estimatedWorkImage(input, *std::make_unique<QVPreprocessor>()), 16 + 300);
}

}  // namespace
