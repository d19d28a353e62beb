// The whole layer stack on a real merged bracket: preview, a second layer on a bracket frame with
// a blend mode, opacity and a painted and graded mask, a rotated crop, the full-size render, and a
// round trip through the document archive. Pictures go to build/test-output/layers/.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ControllerTestUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ImageIO.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"

namespace {

void savePNG(const QVImage::Ref& image, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "layers";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    qv::BitmapRef bitmap = image->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB);
    ASSERT_TRUE(bitmap);
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*bitmap, "public.png", nullptr, (dir / (name + ".png")).string(), &error)) << error;
}

std::uint32_t blendIndex(const std::string& name) {
    for (std::uint32_t i = 0; i < kVLBlendModeCount; ++i)
        if (name == VL_BlendName(i)) return i;
    return 0;
}

const float* pixel(const QVImage::Ref& image, std::size_t x, std::size_t y) {
    return image->data() + 4 * (y * image->imageWidth() + x);
}

QVImage::Ref fullSize(QVLayerController& c) {
    QVImage::Ref out;
    std::string error;
    EXPECT_TRUE(c.getFullsizeOutputImage(&out, false, &error)) << error;
    return out;
}

using LayersHarness = ControllerTest;

TEST_F(LayersHarness, BracketThroughLayersMaskCropAndArchive) {
    const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/";
    std::string error;
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(
        {dir + "Flowers1.jpg", dir + "Flowers2.jpg", dir + "Flowers3.jpg"},
        QVHDRProcessor::defaultQVHDRProcessorSettings(), [](const std::string&, double) {}, &error);
    ASSERT_TRUE(merged) << error;
    const std::size_t W = merged->imageWidth(), H = merged->imageHeight();
    ASSERT_EQ(merged->hdrFrames().size(), 3u);

    // Preview of the bottom layer at half size.
    controller->setImage(merged);
    controller->setProcessRect({0, 0, double(W), double(H)}, {double(W / 2), double(H / 2)});
    QVLayerCoordinator::activateLayer(controller->layers().front());
    auto [preview1, thumb1] = preview();
    ASSERT_TRUE(preview1 && thumb1);
    EXPECT_EQ(preview1->imageWidth(), W / 2);
    savePNG(preview1, "01-preview");
    controller->layers().front()->groups().back()->setEnabled(true);
    const QVImage::Ref bottomOnly = fullSize(*controller);
    ASSERT_TRUE(bottomOnly);

    // A second layer on bracket frame 0, multiplied at 50 % through a painted and graded mask.
    auto layer = controller->addLayerAboveLayer(controller->layers().front());
    ASSERT_TRUE(layer);
    layer->setOriginalSourceIndex(0, true);
    EXPECT_EQ(layer->name(), "HDR Frame 0");
    layer->setBlendMode(std::int32_t(blendIndex("Multiply")), true);
    layer->setOpacity(50);
    QVLayerCoordinator::activateLayer(layer);
    auto mask = layer->mask();
    ASSERT_TRUE(mask && mask->firstLayerMode());
    mask->setOpacity(1.0);
    mask->beginGrouping();
    for (double x = 0.1; x <= 0.3; x += 0.02) mask->updateAtRelativePoint({x, 0.2}, 1.0, 1.0);
    mask->endGrouping();
    mask->generateGradientAtRelativePoint({0.5, 0.6}, 0, 0.05, 1.0);
    mask->applyGradient();
    drain();
    auto [preview2, thumb2] = preview();
    ASSERT_TRUE(preview2);
    savePNG(preview2, "02-two-layers-preview");

    const QVImage::Ref twoLayers = fullSize(*controller);
    ASSERT_TRUE(twoLayers);
    savePNG(twoLayers, "03-two-layers-fullsize");
    // Bottom right: no stroke and below the ramp, so the mask is 0 and the bottom layer shows.
    // Top: the ramp is full, so frame 0 multiplies the picture at half strength there.
    const std::size_t bx = W * 9 / 10, by = H * 9 / 10, tx = W / 2, ty = H / 20;
    for (int c = 1; c < 4; ++c) {
        EXPECT_FLOAT_EQ(pixel(twoLayers, bx, by)[c], pixel(bottomOnly, bx, by)[c]) << c;
    }
    EXPECT_LT(pixel(twoLayers, tx, ty)[2], pixel(bottomOnly, tx, ty)[2]);

    // A rotated crop: undoable, applied on the next main-queue turn.
    auto crop = QVCropDescription::descriptionForImageSize({double(W), double(H)});
    crop->setCropRect({120, 90, 800, 500});
    crop->setRotation(0.08);
    controller->setCropDescription(crop);
    drain();
    ASSERT_EQ(controller->sourceImage()->imageWidth(), 800u);
    controller->setProcessRect({0, 0, 800, 500}, {400, 250});
    auto [preview3, thumb3] = preview();
    ASSERT_TRUE(preview3);
    EXPECT_EQ(preview3->imageWidth(), 400u);
    savePNG(preview3, "04-cropped-preview");
    const QVImage::Ref cropped = fullSize(*controller);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->imageWidth(), 800u);
    EXPECT_EQ(cropped->imageHeight(), 500u);
    savePNG(cropped, "05-cropped-fullsize");
    // The canvas at full size shows what is exported: the rotated crop places the mask alike.
    controller->setProcessRect({0, 0, 800, 500}, {800, 500});
    auto [preview4, thumb4] = preview();
    ASSERT_TRUE(preview4);
    ASSERT_EQ(preview4->imageWidth(), 800u);
    float worst = 0;
    for (std::size_t i = 0; i < 800 * 500; ++i)
        for (int c = 1; c < 4; ++c) worst = std::max(worst, std::abs(preview4->data()[4 * i + c] - cropped->data()[4 * i + c]));
    EXPECT_LT(worst, 1e-5f);

    // The document archive brings back the same render.
    auto archived = qv::KeyedArchiver::archivedDataWithRootObject(controller);
    ASSERT_TRUE(archived) << archived.error;
    auto decoded = qv::KeyedUnarchiver::unarchiveObjectWithData(archived.bytes);
    auto reopened = std::dynamic_pointer_cast<QVLayerController>(decoded.object);
    ASSERT_TRUE(reopened) << decoded.error;
    reopened->setImage(merged);
    ASSERT_EQ(reopened->layers().size(), 2u);
    EXPECT_EQ(reopened->layers()[1]->blendMode(), std::int32_t(blendIndex("Multiply")));
    const QVImage::Ref again = fullSize(*reopened);
    ASSERT_TRUE(again);
    savePNG(again, "06-reopened-fullsize");
    ASSERT_EQ(again->imageWidth(), cropped->imageWidth());
    ASSERT_EQ(again->imageHeight(), cropped->imageHeight());
    EXPECT_EQ(std::memcmp(again->data(), cropped->data(), cropped->imageWidth() * cropped->imageHeight() * 16), 0);
}

}  // namespace
