// The one-shot filters: the tone-mapped start image of a layer, the texture overlay's guards, and
// the bracket-frame hook (tested with the effect model).

#include <gtest/gtest.h>

#include <cmath>

#include "LayerGroupsTestUtil.h"
#include "effects/QVOneShotFilters.h"

namespace {

TEST(TonalMapFilter, ToneMapsWithTheDefaultsWhateverTheDocumentHolds) {
    QVRegisterLayerGroupClasses();
    const QVImage::Ref scene = lgtest::makeScene(48, 36);
    const qv::Size original{96, 72};
    const qv::Rect crop{24, 18, 48, 36};

    QVImage::Ref filtered = scene->copy();
    ASSERT_TRUE(QVTonalMapFilter::filterImage(filtered, original, crop));

    // The same as the layer walk over a switched-off tone-mapping group whose operator sliders were
    // moved (switched off, the operator runs with its defaults), and the final clamp of the layer
    // effect.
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

    // It tone-maps: the dark interior is lifted, and everything ends in [0, 1].
    EXPECT_GT(lgtest::meanAbsDifference(filtered, scene), 0.05f);
    for (std::size_t i = 0; i < 48 * 36 * 4; ++i)
        ASSERT_TRUE(filtered->data()[i] >= 0.0f && filtered->data()[i] <= 1.0f);
    EXPECT_FALSE(QVTonalMapFilter::filterImage(nullptr, original, crop));
}

TEST(TextureFilter, WithoutATextureTheImageIsUntouched) {
    QVRegisterLayerGroupClasses();
    const QVImage::Ref image = lgtest::makeDisplayImage(16, 12);
    const QVImage::Ref before = image->copy();
    EXPECT_FALSE(QVTextureFilter::filterImage(image, nullptr, qv::Size{16, 12}, qv::Rect{0, 0, 16, 12}));
    EXPECT_TRUE(lgtest::bitIdentical(image, before));
    EXPECT_FALSE(QVTextureFilter::filterImage(nullptr, nullptr, qv::Size{16, 12}, qv::Rect{0, 0, 16, 12}));
}

}  // namespace
