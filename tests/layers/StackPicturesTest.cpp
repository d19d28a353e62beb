// What the layer stack shows, pinned against pictures worked out apart from the stack: the groups
// of a layer in their order, the layers up to the active one, the layer above a deleted one, a
// texture's new scale mode and a copied bottom layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ControllerTestUtil.h"
#include "PrivateFolder.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "layers/QVOneShotFilters.h"
#include "layercore/QVCropDescription.h"
#include "layercore/QVMask.h"
#include "presets/QVTexture.h"

namespace {

class StackPicturesTest : public ControllerTest {
protected:
    QVImage::Ref exportPicture() {
        QVImage::Ref out;
        std::string error;
        EXPECT_TRUE(controller->getFullsizeOutputImage(&out, false, &error)) << error;
        drain();
        return out;
    }
    void activate(const QVLayer::Ref& layer) {
        QVLayerCoordinator::activateLayer(layer);
        drain();
    }
};

QVGroup::Ref groupOf(const QVLayer::Ref& layer, const std::string& identifier) {
    for (const auto& g : layer->groups())
        if (g->identifier() == identifier) return g;
    ADD_FAILURE() << "no group " << identifier;
    return nullptr;
}

void setSaturation(const QVLayer::Ref& layer, float v) {
    groupOf(layer, "QVColorGroupS")->effects()[0]->parameterWithIdentifier("Saturation")->setValue(v);
}

// The colour group's saturation written out: every channel's distance from the luma times
// 1 + v / 100, limited to [0, 1].
QVImage::Ref saturated(const QVImage::Ref& in, float v) {
    QVImage::Ref out = in->copy();
    const float k = 1 + v / 100;
    for (std::size_t i = 0; i < in->imageWidth() * in->imageHeight(); ++i) {
        float* p = out->data() + i * 4;
        const float Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
        for (int c = 1; c < 4; ++c) p[c] = std::clamp(Y + (p[c] - Y) * k, 0.0f, 1.0f);
    }
    return out;
}

float maxDifference(const QVImage::Ref& a, const QVImage::Ref& b) {
    EXPECT_TRUE(a && b);
    if (!a || !b) return 1e9f;
    EXPECT_EQ(a->imageWidth(), b->imageWidth());
    EXPECT_EQ(a->imageHeight(), b->imageHeight());
    if (a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return 1e9f;
    float worst = 0;
    for (std::size_t i = 0; i < a->imageWidth() * a->imageHeight(); ++i)
        for (int c = 1; c < 4; ++c) worst = std::max(worst, std::fabs(a->data()[i * 4 + c] - b->data()[i * 4 + c]));
    return worst;
}

// A layer's effects of the listed groups, copied with their values, run one after another over
// `in` in the order given, then limited to [0, 1] as the layer effect does at 100 % "Normal".
QVImage::Ref chain(const QVLayer::Ref& layer, const std::vector<std::string>& order, const QVImage::Ref& in) {
    QVImage::Ref image = in->copy();
    QVPreprocessor pre;
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    pre.setImage(image, nullptr, qv::Size{w, h}, qv::Rect{0, 0, w, h}, QVNeutralCamData());
    for (const std::string& id : order)
        for (const auto& e : groupOf(layer, id)->effects()) {
            if (!e->hasChangedValues()) continue;
            const QVEffect::Ref copy = e->copy();
            QVImage::Ref out = image->copy();
            EXPECT_TRUE(copy->processImage(image, out, nullptr, pre)) << e->archiveClassName();
            image = out;
        }
    for (std::size_t i = 0; i < image->imageWidth() * image->imageHeight() * 4; ++i)
        image->data()[i] = std::clamp(image->data()[i], 0.0f, 1.0f);
    return image;
}

// A layer's groups run in the stack's order on both chains: a tone curve before the colour
// filter before the colour toning (three pointwise groups that do not commute), over the picture
// of the layers below.
TEST_F(StackPicturesTest, AGroupsAdjustmentsRunInTheStacksOrder) {
    install(48, 32);
    const auto [below, belowThumb] = preview();
    const auto layer = controller->addLayerAboveLayer(controller->layers().front());
    auto curve = std::dynamic_pointer_cast<QVCustomCellParameter>(groupOf(layer, "QVCurveGroup")->effects()[0]->parameters()[0]);
    QVValueList curves = curve->values();
    curves[0] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.3, 0.1}, {0.7, 0.95}, {1, 1}}, 0.5));
    curve->updateValues(curves, false);
    const auto filter = groupOf(layer, "QVColorFilterGroup")->effects()[0];
    filter->parameterForKey("sBlue")->setValue(-90);
    filter->parameterForKey("Red")->setValue(80);
    const auto toning = groupOf(layer, "QVSplitToningGroup")->effects()[0];
    toning->parameterForKey("HighlightsHue")->setValue(40);
    toning->parameterForKey("HighlightsSaturation")->setValue(90);
    toning->parameterForKey("ShadowsHue")->setValue(220);
    toning->parameterForKey("ShadowsSaturation")->setValue(70);
    activate(layer);
    const auto [picture, thumb] = preview();
    const std::vector<std::string> order = {"QVCurveGroup", "QVColorFilterGroup", "QVSplitToningGroup"};
    EXPECT_LT(maxDifference(picture, chain(layer, order, below)), 2e-6f);
    EXPECT_LT(maxDifference(thumb, chain(layer, order, belowThumb)), 2e-6f);
    // The fixture tells the orders apart.
    EXPECT_GT(maxDifference(chain(layer, {"QVColorFilterGroup", "QVCurveGroup", "QVSplitToningGroup"}, below), picture), 0.02f);
    EXPECT_GT(maxDifference(chain(layer, {"QVCurveGroup", "QVSplitToningGroup", "QVColorFilterGroup"}, below), picture), 0.02f);
}

// A preview shows the stack up to the active layer; the export shows every enabled layer.
TEST_F(StackPicturesTest, LayersAboveTheActiveOneStayOutOfThePreview) {
    install(48, 32);
    const auto [below, belowThumb] = preview();
    const QVImage::Ref belowExport = exportPicture();
    const auto bottom = controller->layers().front();
    const auto grey = controller->addLayerAboveLayer(bottom);
    setSaturation(grey, -100);
    drain();
    activate(bottom);
    const auto [picture, thumb] = preview();
    EXPECT_EQ(maxDifference(picture, below), 0.0f);
    EXPECT_EQ(maxDifference(thumb, belowThumb), 0.0f);
    EXPECT_LT(maxDifference(exportPicture(), saturated(belowExport, -100)), 2e-6f);
    activate(grey);
    EXPECT_LT(maxDifference(preview().first, saturated(below, -100)), 2e-6f);
    // Back to the bottom: the layer above keeps its rendered picture, which must not be shown.
    activate(bottom);
    EXPECT_EQ(maxDifference(preview().first, below), 0.0f);
}

// Deleting a layer renders the layers above it again on what is now below them.
TEST_F(StackPicturesTest, TheLayerAboveADeletedLayerRendersOnTheLayersNowBelowIt) {
    install(48, 32);
    const auto [below, belowThumb] = preview();
    const auto bottom = controller->layers().front();
    const auto grey = controller->addLayerAboveLayer(bottom);
    const auto vivid = controller->addLayerAboveLayer(grey);
    setSaturation(grey, -100);
    setSaturation(vivid, 60);
    drain();
    activate(vivid);
    EXPECT_LT(maxDifference(preview().first, saturated(below, -100)), 2e-6f);
    ASSERT_TRUE(controller->removeLayer(grey));
    drain();
    const auto [picture, thumb] = preview();
    EXPECT_LT(maxDifference(picture, saturated(below, 60)), 2e-6f);
    EXPECT_LT(maxDifference(thumb, saturated(belowThumb, 60)), 2e-6f);
    EXPECT_GT(maxDifference(saturated(below, 60), saturated(below, -100)), 0.1f);
}

// A layer's mask lives on the uncropped picture: under a turned crop each pixel of the picture is
// mixed by the mask byte at the very place of the uncropped picture it shows. The ramp tells that
// place from the colour below (red grows to the right, green downwards), and a mask that grows
// linearly there gives the byte expected at it, whatever the crop's turn and centre.
TEST_F(StackPicturesTest, ATurnedCropReadsTheMaskWhereThePictureComesFrom) {
    constexpr std::size_t W = 48, H = 32;
    install(W, H);
    const auto bottom = controller->layers().front();
    const auto grey = controller->addLayerAboveLayer(bottom);
    setSaturation(grey, -100);
    const QVMask::Ref mask = grey->mask();
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->width(), W);
    ASSERT_EQ(mask->height(), H);
    auto byteAt = [](double x, double y) { return 20 + 2 * x + 4 * y; };  // row 0 on top
    std::vector<std::uint8_t> plane(W * H);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) plane[y * W + x] = static_cast<std::uint8_t>(byteAt(double(x), double(y)));
    mask->setFirstLayerMode(false);
    mask->setUndoData(plane, QVMaskRect{0, 0, std::int64_t(W), std::int64_t(H)});
    drain();

    for (const double turn : {0.0, 0.35, -0.35}) {
        // Off the middle of the picture, and low (crop y counts from the bottom).
        auto crop = QVCropDescription::descriptionForImageSize({double(W), double(H)});
        crop->setCropRect({10, 4, 26, 16});
        crop->setRotation(turn);
        controller->setCropDescription(crop);
        drain();
        // As the canvas answers a new crop: the region again, forced, though its size is the same.
        controller->setProcessRect({0, 0, 26, 16}, {26, 16}, true);
        flushProcessing();
        activate(bottom);
        const QVImage::Ref below = preview().first;
        activate(grey);
        const QVImage::Ref picture = preview().first;
        // The uncropped pixels the crop shows, before any tone of the layers.
        const QVImage::Ref shown = controller->sourceImage();
        ASSERT_TRUE(below && picture && shown);
        ASSERT_EQ(picture->imageWidth(), 26u);
        ASSERT_EQ(shown->imageWidth(), 26u);
        int checked = 0;
        for (std::size_t y = 2; y + 2 < 16; ++y)
            for (std::size_t x = 2; x + 2 < 26; ++x) {
                const float* b = below->data() + (y * 26 + x) * 4;
                const float* p = picture->data() + (y * 26 + x) * 4;
                const float* o = shown->data() + (y * 26 + x) * 4;
                // Where the pixel comes from, read back from the ramp (0.1 + 0.8 i / n).
                const double sx = (o[1] - 0.1) / 0.8 * W, sy = (o[2] - 0.1) / 0.8 * H;
                const float Y = 0.299f * b[1] + 0.587f * b[2] + 0.114f * b[3];
                const float span = Y - b[1];  // red is far from the luma on this ramp
                if (std::fabs(span) < 0.05f) continue;
                const double got = (p[1] - b[1]) / span * 255.0;
                EXPECT_NEAR(got, byteAt(sx, sy), 4.0) << "turn " << turn << " at " << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 150) << turn;
    }
}

// A texture file whose every texel differs: red grows to the right, green downwards.
QVTexture::Ref patternTexture(std::size_t w, std::size_t h, std::uint64_t scaleMode) {
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = img->data() + (y * w + x) * 4;
            p[0] = 1, p[1] = 0.1f + 0.8f * float(x) / float(w - 1), p[2] = 0.1f + 0.8f * float(y) / float(h - 1), p[3] = 0.4f;
        }
    // In the program's own folder: a copy of a texture reads its file again, and the other shards
    // write the same pattern at the same time.
    const std::string path = (testoutput::privateFolder() / "stack-pattern.png").string();
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*img->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB), "public.png", nullptr, path, &error))
        << error;
    QVTexture::Ref t = QVTexture::textureWithPath(path);
    t->setBlendMode(0);
    t->setScaleMode(scaleMode);
    return t;
}

// The texels over each pixel of a whole picture of W x H, interpolated between the texture's
// own, the texture filling the picture (a centred band, mode 0) or stretched over it; laid
// "Normal" at full strength, each pixel is its texel limited to [0, 1].
QVImage::Ref texelsOver(const QVTexture::Ref& t, std::size_t W, std::size_t H, std::uint64_t scaleMode, bool limited = true) {
    const std::size_t tw = t->image()->imageWidth(), th = t->image()->imageHeight();
    const float* T = t->image()->data();
    float xs = 1, xo = 0, ys = 1, yo = 0;
    if (scaleMode == 0) {
        if (float(W) / float(H) > float(tw) / float(th)) ys = float(H) * (float(tw) / float(W)) / float(th), yo = (1 - ys) / 2;
        else xs = float(W) * (float(th) / float(H)) / float(tw), xo = (1 - xs) / 2;
    }
    const float kx = float(double(tw) / double(W) / double(tw - 1)), ky = float(double(th) / double(H) / double(th - 1));
    auto out = QVImage::withBuffer(static_cast<float*>(std::malloc(W * H * 16)), W, H);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            const float tx = float(tw - 1) * ((float(x) * kx) * xs + xo), ty = float(th - 1) * ((1 - float(H - 1 - y) * ky) * ys + yo);
            const int ix = int(std::min(tx, float(tw - 2))), iy = int(std::min(ty, float(th - 2)));
            const float fu = tx - float(ix), fv = ty - float(iy);
            float* p = out->data() + (y * W + x) * 4;
            p[0] = 1;
            for (int c = 1; c < 4; ++c) {
                auto at = [&](int i, int j) { return T[(std::size_t(j) * tw + std::size_t(i)) * 4 + std::size_t(c)]; };
                const float texel = (1 - fu) * (1 - fv) * at(ix, iy) + fu * (1 - fv) * at(ix + 1, iy) + (1 - fu) * fv * at(ix, iy + 1) +
                                    fu * fv * at(ix + 1, iy + 1);
                p[c] = limited ? std::clamp(texel, 0.0f, 1.0f) : texel;
            }
        }
    return out;
}

// A texture layer's new scale mode shows at the next preview: nothing of the old placement is
// kept, neither the layer's cache nor the textured source.
TEST_F(StackPicturesTest, ATexturesNewScaleModeShowsInThePreview) {
    install(48, 24);
    const auto layer = controller->addLayerAboveLayer(controller->layers().front());
    const QVTexture::Ref texture = patternTexture(6, 4, 0);
    ASSERT_TRUE(texture->image());
    layer->setTexture(texture);
    activate(layer);
    EXPECT_LT(maxDifference(preview().first, texelsOver(texture, 48, 24, 0)), 2e-6f);
    layer->setTextureScaleMode(1, true);
    drain();
    EXPECT_LT(maxDifference(preview().first, texelsOver(texture, 48, 24, 1)), 2e-6f);
    EXPECT_GT(maxDifference(texelsOver(texture, 48, 24, 0), texelsOver(texture, 48, 24, 1)), 0.05f);
    ASSERT_TRUE(undo().undo());
    drain();
    EXPECT_LT(maxDifference(preview().first, texelsOver(texture, 48, 24, 0)), 2e-6f);
}

// A copy of the bottom layer works on the tone-mapped picture below it and maps no tones of its
// own: with nothing else changed it shows the picture below, in the preview and in the export.
TEST_F(StackPicturesTest, ACopiedBottomLayerIsToneMappedOnce) {
    install(48, 32);
    const auto bottom = controller->layers().front();
    // Tone mapping that shows: compression and a textured picture.
    const auto compression = groupOf(bottom, "QVNewHDRCompressionGroup")->effects()[0];
    compression->parameterForKey("Compression")->setValue(70);
    for (const auto& e : groupOf(bottom, "QVStructureGroup")->effects())
        for (const auto& p : e->parameters()) p->setValue(p->defaultValue());
    drain();
    const auto [below, belowThumb] = preview();
    const QVImage::Ref belowExport = exportPicture();
    const auto copy = controller->insertCopiedLayer(bottom, bottom);
    ASSERT_TRUE(copy);
    drain();
    activate(copy);
    const auto [picture, thumb] = preview();
    EXPECT_LT(maxDifference(picture, below), 2e-6f);
    EXPECT_LT(maxDifference(thumb, belowThumb), 2e-6f);
    EXPECT_LT(maxDifference(exportPicture(), belowExport), 2e-6f);
}

// A texture layer starts from the picture of the layers below with its texture laid over it: a
// texture multiplied over a tone-mapped picture shows the same in the preview, its thumbnail and
// the export, each the picture below that chain times the texel over it, limited to [0, 1]; a
// region of the picture takes the texels of its own place.
TEST_F(StackPicturesTest, ATextureLayerLaysItsTextureOverTheLayersBelow) {
    install(48, 32);
    const auto bottom = controller->layers().front();
    groupOf(bottom, "QVNewHDRCompressionGroup")->effects()[0]->parameterForKey("Compression")->setValue(70);
    drain();
    const auto [below, belowThumb] = preview();
    const QVImage::Ref belowExport = exportPicture();
    const auto layer = controller->addLayerAboveLayer(bottom);
    const QVTexture::Ref texture = patternTexture(6, 4, 1);
    texture->setBlendMode(2);  // multiply
    layer->setTexture(texture);
    activate(layer);
    // The picture below times the texels over it, for a region (x0, y0 from the top) of a picture
    // of W x H.
    auto multiplied = [&](const QVImage::Ref& picture, std::size_t W, std::size_t H, std::size_t x0 = 0, std::size_t y0 = 0) {
        const QVImage::Ref texels = texelsOver(texture, W, H, 1, false);
        QVImage::Ref out = picture->copy();
        const std::size_t w = out->imageWidth(), h = out->imageHeight();
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                for (int c = 1; c < 4; ++c) {
                    float& v = out->data()[(y * w + x) * 4 + c];
                    v = std::clamp(v * texels->data()[((y + y0) * W + x + x0) * 4 + c], 0.0f, 1.0f);
                }
        return out;
    };
    const auto [picture, thumb] = preview();
    EXPECT_LT(maxDifference(picture, multiplied(below, 48, 32)), 2e-6f);
    EXPECT_LT(maxDifference(thumb, multiplied(belowThumb, belowThumb->imageWidth(), belowThumb->imageHeight())), 2e-6f);
    EXPECT_LT(maxDifference(exportPicture(), multiplied(belowExport, 48, 32)), 2e-6f);
    EXPECT_GT(maxDifference(picture, below), 0.05f);  // the texture shows

    // A region at its own scale (y counts from the bottom: rows 8 to 23 of 32).
    controller->setProcessRect({12, 8, 24, 16}, {24, 16});
    flushProcessing();
    activate(bottom);
    const QVImage::Ref belowPart = preview().first;
    activate(layer);
    EXPECT_LT(maxDifference(preview().first, multiplied(belowPart, 48, 32, 12, 8)), 2e-6f);
}

// A preset's thumbnail of a texture layer lays the texture over the picture of the layers below
// as the canvas does: the bottom layer's thumbnail (tone-mapped at its defaults, which a thumbnail
// without a preset shows too) times the texels over it.
TEST_F(StackPicturesTest, APresetThumbnailOfATextureLayerTexturesTheLayersBelow) {
    install(48, 32);
    const auto bottom = controller->layers().front();
    controller->setPresetPreviewSize({24, 16});
    drain();
    auto thumbnail = [&] {
        QVImage::Ref got;
        controller->getThumbnailPreviewForPreset(nullptr, [&](QVImage::Ref image, QVImage::Ref) { got = image; });
        QVLayerController::previewGenerationQueue().sync([] {});
        drain();
        return got;
    };
    const QVImage::Ref below = thumbnail();
    ASSERT_TRUE(below);
    ASSERT_EQ(below->imageWidth(), 24u);
    const auto layer = controller->addLayerAboveLayer(bottom);
    const QVTexture::Ref texture = patternTexture(6, 4, 1);
    texture->setBlendMode(2);  // multiply
    layer->setTexture(texture);
    activate(layer);
    controller->resetPreviewCache();  // as the preset browser does when it reloads
    QVImage::Ref expected = below->copy();
    const QVImage::Ref texels = texelsOver(texture, 24, 16, 1, false);
    for (std::size_t i = 0; i < 24 * 16; ++i)
        for (int c = 1; c < 4; ++c) {
            float& v = expected->data()[i * 4 + c];
            v = std::clamp(v * texels->data()[i * 4 + c], 0.0f, 1.0f);
        }
    const QVImage::Ref got = thumbnail();
    EXPECT_LT(maxDifference(got, expected), 2e-6f);
}

}  // namespace
