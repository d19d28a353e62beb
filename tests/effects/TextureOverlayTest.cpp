// Texture overlay: the empty texture passes the picture, the blend table and Amount on a uniform
// texture, the mapping that keeps the texture on the photograph under a crop, the limit to
// [0, 1], the gating and the progress the rows report.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "LayerGroupsTestUtil.h"
#include "PrivateFolder.h"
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
    const std::filesystem::path& dir = testoutput::privateFolder();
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

namespace {

// A texture whose every texel differs: red grows to the right, green downwards, so a texel read
// from the wrong column, row or band shows.
QVTexture::Ref patternTexture(const std::string& name, std::size_t w, std::size_t h, std::uint64_t scaleMode) {
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = img->data() + (y * w + x) * 4;
            p[0] = 1;
            p[1] = 0.1f + 0.8f * static_cast<float>(x) / static_cast<float>(w - 1);
            p[2] = 0.1f + 0.8f * static_cast<float>(y) / static_cast<float>(h - 1);
            p[3] = 0.3f + 0.05f * static_cast<float>((x * 3 + y * 5) % 7);
        }
    const std::filesystem::path& dir = testoutput::privateFolder();
    const std::string path = (dir / (name + ".png")).string();
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*img->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB), "public.png", nullptr, path, &error)) << error;
    QVTexture::Ref t = QVTexture::textureWithPath(path);
    t->setBlendMode(0);
    t->setScaleMode(scaleMode);
    return t;
}

// "Normal" at Amount 100 shows the texel itself: every pixel against the placement worked out
// plainly (fill keeps the texture's proportions and cuts a centred band; stretch spans the
// original; texture row 0 lies along the top of the original), under a crop too.
TEST(TextureOverlay, FillAndStretchPlaceTheTextureUprightOnTheOriginal) {
    struct Case {
        std::uint64_t scaleMode;
        std::size_t W, H;
        qv::Size original;
        qv::Rect crop;
    };
    const Case cases[] = {
        {0, 40, 16, {40, 16}, {0, 0, 40, 16}},   // wider than the texture: a band of its height
        {0, 16, 40, {16, 40}, {0, 0, 16, 40}},   // taller: a band of its width
        {1, 40, 16, {40, 16}, {0, 0, 40, 16}},   // stretched over the whole original
        {0, 30, 12, {60, 36}, {20, 8, 30, 12}},  // a crop shows the part of the texture under it
        {1, 30, 12, {60, 36}, {20, 8, 30, 12}},
    };
    const std::size_t tw = 6, th = 4;
    for (const Case& c : cases) {
        QVTexture::Ref t = patternTexture("pattern" + std::to_string(c.scaleMode), tw, th, c.scaleMode);
        ASSERT_TRUE(t->image());
        ASSERT_FALSE(t->tileScale());
        const float* T = t->image()->data();
        const QVImage::Ref input = lgtest::makeDisplayImage(c.W, c.H);
        const QVImage::Ref out = lgtest::runEffect(overlay(t, 100), input, c.original, c.crop);

        float xs = 1, xo = 0, ys = 1, yo = 0;
        if (c.scaleMode == 0) {
            if (float(c.W) / float(c.H) > float(tw) / float(th)) {
                ys = float(c.H) * (float(tw) / float(c.W)) / float(th);
                yo = (1 - ys) / 2;
            } else {
                xs = float(c.W) * (float(th) / float(c.H)) / float(tw);
                xo = (1 - xs) / 2;
            }
        }
        const double fx = double(tw) / c.original.width / double(tw - 1), fy = double(th) / c.original.height / double(th - 1);
        const float bx = float(c.crop.x * fx), kx = float(c.crop.width / double(c.W) * fx);
        const float by = float(c.crop.y * fy), ky = float(c.crop.height / double(c.H) * fy);
        for (std::size_t y = 0; y < c.H; ++y)
            for (std::size_t x = 0; x < c.W; ++x) {
                const float u = (float(x) * kx + bx) * xs + xo;
                const float v = (1 - (float(c.H - 1 - y) * ky + by)) * ys + yo;
                const float tx = float(tw - 1) * u, ty = float(th - 1) * v;
                const int ix = int(std::min(tx, float(tw - 2))), iy = int(std::min(ty, float(th - 2)));
                const float fu = tx - float(ix), fv = ty - float(iy);
                for (int k = 1; k < 4; ++k) {
                    auto texel = [&](int i, int j) { return T[(std::size_t(j) * tw + std::size_t(i)) * 4 + std::size_t(k)]; };
                    const float s = (1 - fu) * (1 - fv) * texel(ix, iy) + fu * (1 - fv) * texel(ix + 1, iy) +
                                    (1 - fu) * fv * texel(ix, iy + 1) + fu * fv * texel(ix + 1, iy + 1);
                    ASSERT_NEAR(out->data()[(y * c.W + x) * 4 + k], std::clamp(s, 0.0f, 1.0f), 2e-6f)
                        << "mode " << c.scaleMode << " " << c.W << "x" << c.H << " crop x " << c.crop.x << " at " << x << ", " << y
                        << " colour " << k;
                }
            }
    }
    // By hand, the wide fill: a 40 x 16 picture over a 6 x 4 texture shows its full width and a
    // centred 0.6 of its height, so the left pixel of the top row reads texture row
    // 3 x ((1 - 15/12) x 0.6 + 0.2) = 0.15 of column 0, that of the bottom row 3 x 0.8 = 2.4
    // (stretched they would be rows -0.75 and 3, upside down 2.4 and 0.15).
    const QVTexture::Ref fill = patternTexture("pattern0", tw, th, 0);
    const QVImage::Ref wide = lgtest::runEffect(overlay(fill, 100), lgtest::makeDisplayImage(40, 16));
    auto green = [&](std::size_t row) { return fill->image()->data()[row * tw * 4 + 2]; };
    EXPECT_NEAR(wide->data()[2], green(0) + 0.15f * (green(1) - green(0)), 1e-5f);
    EXPECT_NEAR(wide->data()[(15 * 40) * 4 + 2], green(2) + 0.4f * (green(3) - green(2)), 1e-5f);
}

}  // namespace
