// The main window's model commands: brush strokes, layer commands, rotation, clipping, revert.

#include <gtest/gtest.h>

#include "ShellTestUtil.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVStatistics.h"
#include "ui/shell/QVMainWindowCommands.h"

namespace {

namespace WindowCommands = QVMainWindowCommands;

// Without Option, only state 1 in this table paints; 0, 2, 3 and 4 erase. Holding Option flips
// either result, so {1, true} erases and {2, true} paints.
TEST(Strokes, EraseIsTheToolXorOption) {
    struct Row {
        std::int8_t state;
        bool option;
        bool erases;
    };
    const Row rows[] = {{1, false, false}, {1, true, true}, {2, false, true}, {2, true, false},
                        {0, false, true},  {3, true, false}, {4, false, true}};
    for (const Row& r : rows)
        EXPECT_EQ(WindowCommands::strokeErases(QVActionState(r.state), r.option), r.erases) << int(r.state) << r.option;
}

// A step of 1 walks 1, 6, 3, 8 and back to 1, and a step of -1 walks it backwards. Values outside
// that cycle behave as 1: 5 with step 1 gives 6, and 0 with step -1 gives 8.
TEST(Rotation, AlongTheCycleOfOrientations) {
    const std::tuple<int, int, int> rows[] = {{8, 1, 1}, {1, -1, 8}, {1, 1, 6}, {6, 1, 3},
                                              {3, -1, 6}, {3, 1, 8}, {5, 1, 6}, {0, -1, 8}};
    for (const auto& [from, step, to] : rows)
        EXPECT_EQ(WindowCommands::rotatedOrientation(from, step), to) << from << " " << step;
}

class CommandsTest : public DocumentTest {
protected:
    // Stacks a layer on the last one and makes it the active layer, which matters to commands that
    // take no layer argument, such as selectBlendMode.
    QVLayer::Ref addLayer() {
        QVLayer::Ref layer = controller->addLayerAboveLayer(controller->layers().back());
        drain();
        QVLayerCoordinator::activateLayer(layer);
        return layer;
    }
    // Reads one mask byte at a relative position. The empty job on the image processing queue
    // makes the read wait for mask work queued earlier. Both coordinates must stay below 1: x = 1
    // would land on the first pixel of the next row, and y = 1 past the last row.
    std::uint8_t maskAt(const QVMask::Ref& mask, double x, double y) {
        runSynchronouslyOnImageProcessingQueue([] {});
        return mask->data()[std::size_t(y * kHeight) * kWidth + std::size_t(x * kWidth)];
    }
};

TEST_F(CommandsTest, AStrokeIsOneUndoStepAcrossADrawEraseSwitch) {
    QVLayer::Ref layer = addLayer();
    QVMask::Ref mask = layer->mask();
    // With a hard edge and full opacity a single dab is enough to pass 200 when painting and to
    // reach exactly 0 when erasing.
    mask->setBrushRadius(3);
    mask->setSoftness(0);
    mask->setOpacity(1);
    // Before the stroke: an empty mask with a patch painted at the right, without undo.
    mask->runNoUndoBlock([&] {
        mask->clear();
        mask->setEraseMode(false);
        mask->beginGrouping();
        mask->updateAtRelativePoint({0.75, 0.5}, 1, 1);
        mask->endGrouping();
    });
    drain();
    // Drops the step left by adding the layer, so whatever can be undone later comes from the
    // stroke alone.
    undo.removeAllActions();
    ASSERT_EQ(maskAt(mask, 0.25, 0.5), 0);
    ASSERT_GT(maskAt(mask, 0.75, 0.5), 200);

    // One stroke: painting at the left with the brush, then Option goes down and it erases at
    // the right.
    WindowCommands::draw(QVStrokePhase::Begins, {}, 1, 1, QVActionState::Brush, false, controller, &undo);
    // The layer counts as being changed from Begins until Ends, even before a point has been
    // drawn.
    EXPECT_EQ(controller->layerBeingChanged(), layer);
    WindowCommands::draw(QVStrokePhase::Continues, {0.25, 0.5}, 1, 1, QVActionState::Brush, false, controller, &undo);
    EXPECT_FALSE(mask->eraseMode());
    // Option is read again on each call, so the mode can switch in the middle of a stroke without
    // a new Begins.
    WindowCommands::draw(QVStrokePhase::Continues, {0.75, 0.5}, 1, 1, QVActionState::Brush, true, controller, &undo);
    EXPECT_TRUE(mask->eraseMode());
    WindowCommands::draw(QVStrokePhase::Ends, {}, 1, 1, QVActionState::Brush, true, controller, &undo);
    drain();
    EXPECT_FALSE(controller->layerBeingChanged());
    EXPECT_GT(maskAt(mask, 0.25, 0.5), 200);
    EXPECT_EQ(maskAt(mask, 0.75, 0.5), 0);
    // The stroke must close each undo group it opened, or later actions would be gathered into it.
    EXPECT_EQ(undo.groupingLevel(), 0);

    ASSERT_TRUE(undo.undo());
    drain();
    EXPECT_EQ(maskAt(mask, 0.25, 0.5), 0);
    EXPECT_GT(maskAt(mask, 0.75, 0.5), 200);
    // The stack was empty before the stroke, so nothing left here means the brush part and the
    // erase part shared one step.
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(CommandsTest, LayerCommands) {
    QVLayer::Ref layer = addLayer();
    ASSERT_EQ(controller->layers().size(), 2u);
    EXPECT_TRUE(WindowCommands::duplicateLayer(controller));
    EXPECT_EQ(controller->layers().size(), 3u);
    // The original stays at index 1, so the copy went above it.
    EXPECT_EQ(controller->layers()[1], layer);

    // The argument is the current state and the result the new one: false turns the original image
    // on, true turns it off again.
    EXPECT_TRUE(WindowCommands::useOriginalSource(false));
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceOriginalImage);
    EXPECT_FALSE(WindowCommands::useOriginalSource(true));
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceNone);

    // The counters are shared by the process, so the exact count below needs a fresh start.
    QVStatistics::reset();
    WindowCommands::sourceChanged(-1);
    EXPECT_EQ(QVStatistics::count("usingBracketInLayer"), 1);
    WindowCommands::selectBlendMode(4);
    EXPECT_EQ(layer->blendMode(), 4);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(layer->blendMode(), 0);  // undoable

    WindowCommands::smartEraseSwitch(true, controller);
    // The switch reaches every layer's mask, not just the active layer's.
    for (const auto& l : controller->layers()) EXPECT_TRUE(l->mask()->smartMode());
    WindowCommands::smartEraseSwitch(false, controller);
    for (const auto& l : controller->layers()) EXPECT_FALSE(l->mask()->smartMode());

    while (controller->canAddLayer()) ASSERT_TRUE(WindowCommands::duplicateLayer(controller));
    // At the limit of ten layers the command reports false and adds nothing.
    EXPECT_FALSE(WindowCommands::duplicateLayer(controller));
    EXPECT_EQ(controller->layers().size(), 10u);
}

TEST_F(CommandsTest, ClippingAndRotation) {
    struct Row {
        bool highlights, shadows, expected;
    };
    // Both warnings go off only when both were on; a mixed state turns the missing one on instead
    // of swapping the two.
    for (const Row& r : {Row{true, true, false}, Row{true, false, true}, Row{false, true, true}, Row{false, false, true}}) {
        controller->setShowHighlightsClipping(r.highlights);
        controller->setShowShadowsClipping(r.shadows);
        WindowCommands::showClipping(*controller);
        EXPECT_EQ(controller->showHighlightsClipping(), r.expected);
        EXPECT_EQ(controller->showShadowsClipping(), r.expected);
    }
    WindowCommands::rotateBy(*controller, 1);
    EXPECT_EQ(controller->orientation(), 6);
    // Two steps back from 6 pass through 1 and end at 8.
    WindowCommands::rotateBy(*controller, -1);
    WindowCommands::rotateBy(*controller, -1);
    EXPECT_EQ(controller->orientation(), 8);
}

TEST_F(CommandsTest, RevertIsOneUndoStep) {
    for (int i = 0; i < 3; ++i) addLayer();
    ASSERT_EQ(controller->layers().size(), 4u);
    controller->setOrientation(6);
    auto crop = QVCropDescription::descriptionForImageSize({double(kWidth), double(kHeight)});
    crop->setCropRect({8, 8, 32, 24});
    controller->setCropDescription(crop);
    const QVParameter::Ref parameter = controller->layers()[2]->groups().front()->parameters().front();
    // Picks an end of the range that differs from the default, so the revert has a real change to
    // undo: a default at the maximum gives the minimum.
    const float changed = parameter->defaultValue() == parameter->maxValue() ? parameter->minValue() : parameter->maxValue();
    parameter->setValue(changed);
    // The first layer's mask is empty: the revert fills it.
    const QVMask::Ref firstMask = controller->layers().front()->mask();
    // Cleared outside undo, yet undoing the revert must still bring back this empty mask.
    firstMask->runNoUndoBlock([&] { firstMask->clear(); });
    drain();
    undo.removeAllActions();
    // A copy of the list, which also keeps the layers alive while the revert takes them out.
    const auto before = controller->layers();

    std::vector<std::optional<std::string>> titles;
    int navigated = 0;
    QVCropDescription::Ref shown;
    WindowCommands::RevertHooks hooks;
    // Undoing the revert calls this hook again after revertDocument has returned, so what it
    // captures must live as long as the undo step.
    hooks.setOverriddenProgressMessage = [&](std::optional<std::string> m) { titles.push_back(m); };
    hooks.showCropDescription = [&](const QVCropDescription::Ref& d) { shown = d; };
    hooks.navigate = [&] { ++navigated; };
    WindowCommands::revertDocument(controller, undo, hooks);
    drain();
    EXPECT_EQ(parameter->value(), parameter->defaultValue());
    ASSERT_EQ(controller->layers().size(), 1u);
    EXPECT_EQ(controller->orientation(), 1);
    ASSERT_TRUE(controller->cropDescription());
    // A reverted crop is an identity description, not a null one, and the hook receives the same
    // one the controller holds.
    EXPECT_TRUE(controller->cropDescription()->isIdentity());
    EXPECT_EQ(shown, controller->cropDescription());
    EXPECT_EQ(navigated, 1);
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), controller->layers().front());
    const QVMask::Ref mask = controller->layers().front()->mask();
    runSynchronouslyOnImageProcessingQueue([] {});
    EXPECT_EQ(mask->data()[0], 255);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], std::optional<std::string>("Reverting..."));
    // An empty optional takes the progress message down once the revert is done.
    EXPECT_EQ(titles[1], std::nullopt);

    ASSERT_TRUE(undo.undo());
    drain();
    EXPECT_FALSE(undo.canUndo());  // one step brought everything back
    // The comparison is with the saved references, so undo has to put back the same layers in the
    // same order, not rebuilt copies.
    EXPECT_EQ(controller->layers(), before);
    EXPECT_EQ(controller->orientation(), 6);
    EXPECT_FALSE(controller->cropDescription()->isIdentity());
    runSynchronouslyOnImageProcessingQueue([] {});
    EXPECT_EQ(firstMask->data()[0], 0);
    EXPECT_EQ(parameter->value(), changed);
    EXPECT_EQ(titles.back(), std::optional<std::string>("Processing..."));
}

}  // namespace
