// The one-shot filters: the tone-mapped start image of a layer whose source is the original, and
// the texture laid over a picture.

#include <gtest/gtest.h>

#include <filesystem>

#include "../effects/LayerGroupsTestUtil.h"
#include "PrivateFolder.h"
#include "layers/QVOneShotFilters.h"

namespace {

TEST(TonalMapFilter, ToneMapsWithTheDefaultsWhateverTheDocumentHolds) {
    QVRegisterLayerGroupClasses();
    const QVImage::Ref scene = lgtest::makeScene(48, 36);
    const qv::Size original{96, 72};
    const qv::Rect crop{24, 18, 48, 36};

    QVImage::Ref filtered = scene->copy();
    QVTonalMapFilter::filterImage(filtered, original, crop);

    // The same as the walk over a switched-off tone-mapping group whose operator sliders were moved
    // (switched off, the operator runs with its defaults), then the layer effect's clamp.
    QVGroup::Ref document = QVMakeGroup("QVNewHDRCompressionGroup");
    for (const auto& p : document->effects()[0]->parameters())
        if (!p->identifier().empty()) p->setValue(std::min(p->maxValue(), p->defaultValue() + 30));
    document->setEnabled(false);
    QVImage::Ref walked = scene->copy();
    QVPreprocessor pre;
    pre.setImage(walked, walked, original, crop, QVDefaultCamData());
    for (const auto& e : document->effects()) ASSERT_TRUE(e->processImage(walked, walked, nullptr, pre));
    lgtest::clampImage(walked);
    EXPECT_TRUE(lgtest::bitIdentical(filtered, walked));

    EXPECT_GT(lgtest::meanAbsDifference(filtered, scene), 0.05f);
    for (std::size_t i = 0; i < 48 * 36 * 4; ++i)
        ASSERT_TRUE(filtered->data()[i] >= 0.0f && filtered->data()[i] <= 1.0f);
    QVTonalMapFilter::filterImage(nullptr, original, crop);  // nothing happens
}

// The tone map of a whole source into a new image is the tone map of a copy of it, byte for byte,
// with the source left as it was: over a whole original and over a crop of a larger one.
TEST(TonalMapFilter, TheWholeSourceToneMappedIntoANewImageIsTheToneMapOfACopy) {
    QVRegisterLayerGroupClasses();
    struct Case {
        qv::Size original;
        qv::Rect crop;
    };
    for (const Case& c : {Case{{48, 36}, {0, 0, 48, 36}}, Case{{96, 72}, {24, 18, 48, 36}}}) {
        const QVImage::Ref scene = lgtest::makeScene(48, 36);
        const QVImage::Ref untouched = scene->copy();
        QVImage::Ref expected = scene->copy();
        QVTonalMapFilter::filterImage(expected, c.original, c.crop);

        const QVImage::Ref made = QVTonalMapFilter::filteredWhole(scene, c.original, c.crop);
        ASSERT_TRUE(made);
        EXPECT_NE(made->data(), scene->data());
        EXPECT_TRUE(lgtest::bitIdentical(made, expected)) << c.original.width;
        EXPECT_TRUE(lgtest::bitIdentical(scene, untouched)) << c.original.width;
        EXPECT_GT(lgtest::meanAbsDifference(made, scene), 0.05f);
    }
    EXPECT_FALSE(QVTonalMapFilter::filteredWhole(nullptr, {1, 1}, {0, 0, 1, 1}));
}

TEST(TextureFilter, LaysTheTextureWithItsOwnBlendModeOrLeavesThePictureAlone) {
    QVRegisterLayerGroupClasses();
    const QVImage::Ref image = lgtest::makeDisplayImage(16, 12);
    const QVImage::Ref before = image->copy();
    QVTextureFilter::filterImage(image, nullptr, qv::Size{16, 12}, qv::Rect{0, 0, 16, 12});
    EXPECT_TRUE(lgtest::bitIdentical(image, before));

    // A uniform grey texture in the normal mode covers the picture with one grey at amount 100.
    auto grey = QVImage::withBuffer(static_cast<float*>(std::malloc(4 * 4 * 16)), 4, 4);
    for (std::size_t i = 0; i < 16; ++i)
        grey->data()[i * 4] = 1, grey->data()[i * 4 + 1] = grey->data()[i * 4 + 2] = grey->data()[i * 4 + 3] = 0.5f;
    const std::filesystem::path& dir = testoutput::privateFolder();
    const std::string path = (dir / "filter-grey.png").string();
    std::string error;
    ASSERT_TRUE(qv::writeImageFile(*grey->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB), "public.png", nullptr,
                                   path, &error))
        << error;
    QVTexture::Ref texture = QVTexture::textureWithPath(path);
    texture->setBlendMode(0);
    QVTextureFilter::filterImage(image, texture, qv::Size{16, 12}, qv::Rect{0, 0, 16, 12});
    const float v = image->data()[1];
    EXPECT_GT(v, 0.2f);
    EXPECT_LT(v, 0.8f);
    for (std::size_t i = 0; i < 16 * 12; ++i)
        for (int c = 1; c < 4; ++c) ASSERT_NEAR(image->data()[i * 4 + c], v, 1e-5f) << i;
}

}  // namespace
