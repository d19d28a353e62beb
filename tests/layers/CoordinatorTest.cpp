/*
 * Exercises the layer coordinator against a live controller: activating layers, pasting masks,
 * building luminance masks, and turning slider gestures into clipping views. The tests act through
 * the shared coordinator or the default notification center, then read the result from the
 * controller, its layers and their masks. Mask bytes are copied out on the image processing queue,
 * and work that reports through the main queue needs drain() before its effect can be seen.
 */
#include <gtest/gtest.h>

#include "ControllerTestUtil.h"
#include "effects/QVClassRegistry.h"
#include "effects/QVParameters.h"
#include "effects/QVSliderGesture.h"

#include <chrono>
#include <thread>

namespace {

using CoordinatorTest = ControllerTest;

// Both observers append to one list, so it shows the order across the two notification names and
// not just how often each came. Three activations leave four entries, because the repeated one
// posts neither.
TEST_F(CoordinatorTest, ActivationPostsLayerThenPreset) {
    std::vector<std::string> order;
    std::vector<std::size_t> infoSizes;
    qv::ScopedObserver a(qv::NotificationCenter::defaultCenter(), QVActiveLayerDidChangeNotification, nullptr,
                         [&](const qv::Notification& n) {
                             order.push_back(n.name);
                             infoSizes.push_back(n.userInfo.size());
                         });
    qv::ScopedObserver b(qv::NotificationCenter::defaultCenter(), QVActivePresetDidChangeNotification, nullptr,
                         [&](const qv::Notification& n) { order.push_back(n.name); });
    auto bottom = controller->layers().front();
    auto top = controller->addLayerAboveLayer(bottom);
    QVLayerCoordinator::activateLayer(bottom);
    QVLayerCoordinator::activateLayer(bottom);  // already active: nothing
    QVLayerCoordinator::activateLayer(top);
    EXPECT_EQ(order, (std::vector<std::string>{QVActiveLayerDidChangeNotification, QVActivePresetDidChangeNotification,
                                               QVActiveLayerDidChangeNotification, QVActivePresetDidChangeNotification}));
    // The first activation carries one entry in its user info and the switch from bottom to top
    // carries two, so a receiver cannot count on the second entry being there.
    EXPECT_EQ(infoSizes, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), top);
}

TEST_F(CoordinatorTest, PastedMaskIsAFreshUndoableCopy) {
    install(20, 10);
    auto bottom = controller->layers().front();
    auto top = controller->addLayerAboveLayer(bottom);
    auto source = top->mask();
    source->clear();
    source->beginGrouping();
    source->updateAtRelativePointWithRadius({0.5, 0.5}, 0.3, 1.0);
    source->endGrouping();
    QVLayerCoordinator::activateLayer(top);
    auto& coordinator = QVLayerCoordinator::sharedCoordinator();
    EXPECT_FALSE(coordinator.canPasteMask());
    // Null stands for the active layer: top was activated above, and the bytes compared below are
    // those of top's mask.
    coordinator.copyLayerMaskFromLayer(nullptr);
    ASSERT_TRUE(coordinator.canPasteMask());
    const auto oldBottomMask = bottom->mask();
    coordinator.pasteLayerMaskIntoLayer(bottom);
    // Source, copied mask and pasted mask must be separate objects; with a shared one, a later
    // stroke on one layer would show up on the other.
    ASSERT_NE(bottom->mask(), source);
    ASSERT_NE(bottom->mask(), coordinator.copiedLayerMask());
    std::vector<std::uint8_t> a, b;
    runSynchronouslyOnImageProcessingQueue([&] {
        a.assign(source->data(), source->data() + source->planeSize());
        b.assign(bottom->mask()->data(), bottom->mask()->data() + source->planeSize());
    });
    EXPECT_EQ(a, b);
    ASSERT_TRUE(undo().undo());
    // Compares pointers: undo puts the very mask object back, not an equal copy.
    EXPECT_EQ(bottom->mask(), oldBottomMask);
    coordinator.reset();
    EXPECT_FALSE(coordinator.canPasteMask());
    EXPECT_FALSE(QVLayerCoordinator::activeLayer());
}

// On the layers below, the luminance comes from a full-size render of the stack up to the layer;
// the layers above are switched off only for that render.
TEST_F(CoordinatorTest, LuminanceOfTheLayersBelowKeepsTheLayersAbove) {
    install(16, 12);
    auto bottom = controller->layers().front();
    auto middle = controller->addLayerAboveLayer(bottom);
    auto top = controller->addLayerAboveLayer(middle);
    // One layer above middle is off and one is on, so restoring them by switching all on, or
    // leaving all off, fails one of the two checks below.
    top->setEnabled(false);
    auto above = controller->addLayerAboveLayer(top);
    drain();
    bool finished = false, result = false;
    // The true return says only that the work was started; success arrives later in the callback.
    // Two flags keep a run that reported failure apart from one that never reported.
    ASSERT_TRUE(QVLayerCoordinator::sharedCoordinator().generateLuminanceMaskForLayer(middle, controller, [&](bool ok) {
        finished = true;
        result = ok;
    }));
    // The work runs on a global worker and reports through the main queue: pump until it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        drain();
        if (!finished) std::this_thread::yield();
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(result);
    EXPECT_FALSE(top->enabled());
    EXPECT_TRUE(above->enabled());
    auto mask = middle->mask();
    EXPECT_FALSE(mask->firstLayerMode());
    ASSERT_TRUE(mask->originalImage());
    // The mask holds the luminance of the render it was given, pixel for pixel.
    const QVImage::Ref& render = mask->originalImage();
    std::vector<std::uint8_t> plane;
    runSynchronouslyOnImageProcessingQueue([&] { plane.assign(mask->data(), mask->data() + mask->planeSize()); });
    // Samples a few pixels: with 16 x 12 = 192 of them the step of 37 visits 0, 37, 74, 111, 148
    // and 185, which fall in columns 0, 5, 10, 15, 4 and 9.
    for (std::size_t i = 0; i < plane.size(); i += 37) {
        const float* p = render->data() + 4 * i;
        const float Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
        // The conversion truncates: Y = 0.5 gives 127.5 and is stored as 127. The clamp keeps
        // values above 1 from wrapping round in the byte.
        EXPECT_EQ(plane[i], std::uint8_t(std::clamp(int(Y * 255.f), 0, 255))) << i;
    }
}

// With just the bottom layer the controller's finished image already is the render needed, so the
// callback runs before the call returns and the mask refers to that same image object.
TEST_F(CoordinatorTest, LuminanceOfTheMergedImageRunsAtOnce) {
    install(12, 10);
    auto bottom = controller->layers().front();
    bool result = false;
    ASSERT_TRUE(QVLayerCoordinator::sharedCoordinator().generateLuminanceMaskForLayer(
        bottom, controller, [&](bool ok) { result = ok; }));
    EXPECT_TRUE(result);  // no worker, no pump
    EXPECT_EQ(bottom->mask()->originalImage(), controller->image());
    std::vector<std::uint8_t> plane;
    auto mask = bottom->mask();
    runSynchronouslyOnImageProcessingQueue([&] { plane.assign(mask->data(), mask->data() + mask->planeSize()); });
    // rampImage: R = 0.1 + 0.8 x / w, G = 0.1 + 0.8 y / h, B = 0.5.
    const float R = 0.1f + 0.8f * 5 / 12, G = 0.1f + 0.8f * 3 / 10;
    // Pixel x = 5, y = 3 is index 41. R is about 0.4333 and G 0.34, so Y is about 0.3861, times
    // 255 is 98.47, and the byte is 98.
    EXPECT_EQ(plane[3 * 12 + 5], std::uint8_t(int((0.299f * R + 0.587f * G + 0.114f * 0.5f) * 255.f)));
    ASSERT_TRUE(undo().undo());
    EXPECT_TRUE(mask->firstLayerMode());
}

TEST_F(CoordinatorTest, SliderStatesDriveTheWhitePointView) {
    install(8, 8);
    auto exposure = QVParameter::parameterWithName("Exposure", -100, 100, 0, "QVExposureEffect_Exposure");
    controller->setShowAlternateMode(true);
    // Each pair is a slider state and whether the white view should be on. The order matters: 4
    // has to clear what 3 left on. Only state 2 counts as modifying.
    const std::vector<std::pair<int, bool>> states = {{1, true}, {2, true}, {3, true}, {4, false}, {0, false}};
    for (auto [state, shown] : states) {
        // As the window's sliders post it.
        qv::NotificationCenter::defaultCenter().post("QVSliderDidChangeStateNotification", nullptr,
                                                     {{"value", std::int8_t(state)}, {"parameter", exposure}});
        EXPECT_EQ(controller->showWhiteOverlayPixels(), shown) << state;
        EXPECT_EQ(controller->isModifying(), state == 2) << state;
        EXPECT_FALSE(controller->showBlackOverlayPixels());
    }
}

// The clipping views follow the parameter being dragged whatever its title says in the user's
// language: titles translated when the effects were made, titles some effects never translate,
// and titles of another language than the one now in use (a document from another language).
TEST_F(CoordinatorTest, TheClippingViewsFollowTheDraggedParameterInAnyLanguage) {
    struct Row {
        const char* effect;
        const char* key;
        bool blackPoint, whitePoint;
    };
    // The panel's titles: "Blacks", "Whites", "Shadows", "Highlights", "Exposure" show a view;
    // the contrast sliders of the smart contrast sit under tabs named "Highlights" and "Shadows"
    // but are titled "Contrast", and show none.
    const Row rows[] = {
        {"QVWhitesBlacksEffect", "Blacks", true, false},
        {"QVWhitesBlacksEffect", "Whites", false, true},
        {"QVBlackWhiteClippingEffect", "Black", true, false},
        {"QVBlackWhiteClippingEffect", "White", false, true},
        {"QVShadowsEffect", "shadows", true, false},
        {"QVNewHDRCompressionShadowsEffect", "Shadows", true, false},
        {"QVTonalMapEffect", "Shadows", true, false},
        {"QVTonalMapEffect", "Highlights", false, true},
        {"QVHighlightsEffect", "highlights", false, true},
        {"QVExposureEffect", "Exposure", false, true},
        {"QVHDRTonalEffect", "Shadows_2", true, false},
        {"QVHDRTonalEffect", "Highlights_2", false, true},
        {"QVSmartContrastEffect", "Shadows", false, false},
        {"QVSmartContrastEffect", "Highlights", false, false},
        {"QVContrastEffect", "Contrast", false, false},
    };
    install(8, 8);
    // Wrapping every key in quotation marks makes each translated title differ from its English
    // one, so a match on the English title would fail.
    QVSetLocalizationProvider([](std::string_view key) { return "«" + std::string(key) + "»"; });
    std::vector<QVEffect::Ref> effects;
    // Made once, while the provider is set, and reused in both passes. In the second pass the
    // titles therefore still come from a language no longer in use.
    for (const Row& r : rows) effects.push_back(QVClassRegistry::shared().makeEffect(r.effect));
    for (const bool stillTranslating : {true, false}) {
        if (!stillTranslating) QVSetLocalizationProvider(nullptr);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row& r = rows[i];
            ASSERT_TRUE(effects[i]) << r.effect;
            const QVParameter::Ref parameter = effects[i]->parameterForKey(r.key);
            ASSERT_TRUE(parameter) << r.effect << " " << r.key;
            QVPostSliderGesture(nullptr, QVSliderState::Pressed, parameter);
            EXPECT_EQ(controller->showBlackOverlayPixels(), r.blackPoint) << r.effect << " " << r.key << " "
                                                                          << parameter->name();
            EXPECT_EQ(controller->showWhiteOverlayPixels(), r.whitePoint) << r.effect << " " << r.key << " "
                                                                          << parameter->name();
            QVPostSliderGesture(nullptr, QVSliderState::Released, parameter);
            EXPECT_FALSE(controller->showBlackOverlayPixels());
            EXPECT_FALSE(controller->showWhiteOverlayPixels());
        }
    }
    QVSetLocalizationProvider(nullptr);
}

}  // namespace
