#include <gtest/gtest.h>

#include "ControllerTestUtil.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"

namespace {

TEST(PresetPreviewRect, CentredOrOnTheFaceAndKeptInside) {
    struct Case {
        qv::Size source, preset;
        QVPoint face;
        qv::Rect expected;
    } cases[] = {
        // 300 x 200 source, square preset: 200 x 200 in the middle.
        {{300, 200}, {100, 100}, {0, 0}, {50, 0, 200, 200}},
        // A face at 3/4 of the width: shifted by round(0.25 * 299) = 75 to 125, then pushed back
        // so its right side is the image's (the full height stays inside too).
        {{300, 200}, {100, 100}, {0.75, 0.5}, {100, 0, 200, 200}},
        {{300, 200}, {100, 100}, {1.0, 0.5}, {100, 0, 200, 200}},
        // A face a little right of the middle moves the rectangle by round(0.1 * 299) = 30.
        {{300, 200}, {100, 100}, {0.6, 0.5}, {80, 0, 200, 200}},
        // A face low on a tall source: clamped at y 0.
        {{200, 400}, {100, 100}, {0.5, 0.05}, {0, 0, 200, 200}},
        // Wide preset on a tall source.
        {{200, 400}, {200, 100}, {0, 0}, {0, 150, 200, 100}},
    };
    for (const Case& c : cases) {
        const qv::Rect r = QVLayerController::presetPreviewRect(c.source, c.preset, c.face);
        EXPECT_EQ(r.x, c.expected.x) << c.face.x << "," << c.face.y;
        EXPECT_EQ(r.y, c.expected.y) << c.face.x << "," << c.face.y;
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

class PresetPreviewTest : public ControllerTest {
protected:
    std::pair<QVImage::Ref, bool> thumbnailFor(const QVPreset::Ref& preset) {
        std::pair<QVImage::Ref, bool> got{nullptr, false};
        controller->getThumbnailPreviewForPreset(preset, [&](QVImage::Ref image, QVImage::Ref thumb) {
            got = {image, true};
            EXPECT_FALSE(thumb);
        });
        QVLayerController::previewGenerationQueue().sync([] {});
        drain();
        return got;
    }
};

TEST_F(PresetPreviewTest, ThumbnailUsesAPrivateCopyOfTheStack) {
    install(60, 40);
    auto top = controller->addLayerAboveLayer(controller->layers().front());
    QVLayerCoordinator::activateLayer(top);
    controller->setPresetPreviewSize({30, 30});
    drain();
    undo().removeAllActions();

    // A preset that moves one value of the top layer's tone group.
    const auto& tone = top->groups().front();
    QVParameter::Ref target;
    for (const auto& p : tone->parameters())
        if (p->canBeAddedToPreset() && p->maxValue() > p->minValue()) {
            target = p;
            break;
        }
    ASSERT_TRUE(target);
    auto stored = target->copy();
    stored->setValue(target->defaultValue() + 30);
    auto preset = QVPreset::withName("Test");
    preset->setParameters(QVPresetParameterMap{{tone->identifier(), {{target->identifier(), stored}}}});

    auto [image, called] = thumbnailFor(preset);
    ASSERT_TRUE(called);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 30u);
    EXPECT_EQ(image->imageHeight(), 30u);
    // The document's layer is untouched and nothing went into its history.
    EXPECT_EQ(target->value(), target->defaultValue());
    EXPECT_FALSE(undo().canUndo());
    auto preview = controller->presetPreviewLayer();
    ASSERT_TRUE(preview);
    EXPECT_NE(preview, top);
    EXPECT_FLOAT_EQ(preview->groups().front()->parameters()[std::size_t(
                                                               std::find(tone->parameters().begin(), tone->parameters().end(), target) -
                                                               tone->parameters().begin())]
                        ->value(),
                    target->defaultValue() + 30);
}

TEST_F(PresetPreviewTest, NothingEnabledGivesAnEmptyThumbnail) {
    install(20, 20);
    controller->setPresetPreviewSize({10, 10});
    controller->layers().front()->setEnabled(false);
    drain();
    auto [image, called] = thumbnailFor(QVPreset::withName("Empty"));
    EXPECT_TRUE(called);
    EXPECT_FALSE(image);
}

// The bottom layer of a preset thumbnail is laid over the picture itself, in colour: multiplied
// over it, the thumbnail is the plain one times the ramp cut to the preview square.
TEST_F(PresetPreviewTest, BottomLayerBlendsOverThePictureInColour) {
    install(60, 40);  // preview square: x 10 to 50, the whole height, fitted to 30 x 30
    auto thumbnail = [&] {
        // A size change drops the preview stack, so the next thumbnail takes the layer as it is now.
        controller->setPresetPreviewSize({10, 10});
        drain();
        controller->setPresetPreviewSize({30, 30});
        drain();
        return thumbnailFor(QVPreset::withName("Plain")).first;
    };
    const QVImage::Ref plain = thumbnail();
    std::int32_t multiply = -1;
    for (std::uint32_t i = 0; i < kVLBlendModeCount; ++i)
        if (std::string(VL_BlendName(i)) == "Multiply") multiply = std::int32_t(i);
    controller->layers().front()->setBlendMode(multiply);
    const QVImage::Ref multiplied = thumbnail();
    ASSERT_TRUE(plain && multiplied);
    ASSERT_EQ(multiplied->imageWidth(), 30u);

    // The ramp at the source point under the centre of a thumbnail pixel (linear, so a fair
    // resampling keeps it).
    auto source = [](std::size_t i) { return (double(i) + 0.5) * 40.0 / 30.0 - 0.5; };
    for (std::size_t y = 2; y < 28; y += 5)
        for (std::size_t x = 2; x < 28; x += 5) {
            const float* n = plain->data() + 4 * (y * 30 + x);
            const float* m = multiplied->data() + 4 * (y * 30 + x);
            const double below[3] = {0.1 + 0.8 * (10 + source(x)) / 60, 0.1 + 0.8 * source(y) / 40, 0.5};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m[1 + c], below[c] * n[1 + c], 0.01) << x << "," << y << " ch " << c;
        }
}

}  // namespace

