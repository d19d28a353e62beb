/*
 * Checks how the shared layer coordinator applies, removes, copies, pastes and forgets presets,
 * using the tone and structure groups of real layers. The tests move sliders off their defaults,
 * so that a reset value and an untouched one read differently, and then read the parameters back.
 * Tests that look at undo clear its actions just before the step they check, so one undo() reaches
 * that step and not the preparation.
 */
#include <gtest/gtest.h>

#include "ControllerTestUtil.h"

namespace {

// The first presettable slider of a group.
QVParameter::Ref slider(const QVGroup::Ref& g, int nth = 0) {
    // The countdown stands last in the condition, so only parameters that pass the other checks
    // use it up: nth = 1 skips the first match and returns the second. The range check leaves out
    // parameters that cannot move.
    for (const auto& p : g->parameters())
        if (p->canBeAddedToPreset() && p->maxValue() > p->minValue() && nth-- == 0) return p;
    return nullptr;
}

// Builds a preset holding one value, keyed by group identifier and then parameter identifier. The
// value goes into a copy, so the slider itself stays where it is until the preset is applied.
QVPreset::Ref presetWith(const QVGroup::Ref& g, const QVParameter::Ref& p, float value) {
    auto stored = g->presetParameterWithParameter(p)->copy();
    stored->setValue(value);
    auto preset = QVPreset::withName("P");
    preset->setParameters(QVPresetParameterMap{{g->identifier(), {{p->identifier(), stored}}}});
    return preset;
}

class CoordinatorPresetTest : public ControllerTest {
protected:
    void SetUp() override {
        // The base setup creates the controller and its bottom layer, so it has to run first.
        ControllerTest::SetUp();
        bottom = controller->layers().front();
        layer = controller->addLayerAboveLayer(bottom);
        QVLayerCoordinator::activateLayer(layer);
        tone = layer->groups()[0];
        structure = layer->groups()[1];
        // The tests pick groups by index; these assertions pin that order, and a failure here
        // keeps the test body from running.
        ASSERT_EQ(tone->identifier(), "QVToneGroup");
        ASSERT_EQ(structure->identifier(), "QVStructureGroup");
        undo().removeAllActions();
    }
    QVLayerCoordinator& coordinator() { return QVLayerCoordinator::sharedCoordinator(); }
    QVLayer::Ref bottom, layer;
    QVGroup::Ref tone, structure;
};

TEST_F(CoordinatorPresetTest, PresetSetsItsValuesResetsTheRestAndUndoes) {
    auto a = slider(tone), b = slider(structure);
    ASSERT_TRUE(a && b);
    b->setValue(b->defaultValue() + 5);  // not in the preset: reset by it
    structure->setEnabled(false);
    auto preset = presetWith(tone, a, a->defaultValue() + 12);
    // Drops the steps of the two changes above, which the undo below must leave in place.
    undo().removeAllActions();

    // The preset changes several values in both groups; grouping lets a single undo() take them
    // all back.
    undo().beginUndoGrouping();
    EXPECT_TRUE(coordinator().setPreset(preset, layer));
    undo().endUndoGrouping();
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    EXPECT_FLOAT_EQ(a->value(), a->defaultValue() + 12);
    EXPECT_FLOAT_EQ(b->value(), b->defaultValue());
    EXPECT_TRUE(structure->enabled());

    // The same preset again: nothing, not even an undo step.
    EXPECT_FALSE(coordinator().setPreset(preset, layer));

    // Had the repeated setPreset recorded a step, this undo would take back that one and the
    // checks below would fail.
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(QVLayerCoordinator::activePreset());
    EXPECT_FLOAT_EQ(a->value(), a->defaultValue());
    EXPECT_FLOAT_EQ(b->value(), b->defaultValue() + 5);
    EXPECT_FALSE(structure->enabled());
}

TEST_F(CoordinatorPresetTest, RemovingThePresetKeepsTheValues) {
    auto a = slider(tone);
    coordinator().setPreset(presetWith(tone, a, a->defaultValue() + 7), layer);
    QVLayerCoordinator::activatePreset(nullptr);
    EXPECT_FALSE(QVLayerCoordinator::activePreset());
    EXPECT_FLOAT_EQ(a->value(), a->defaultValue() + 7);
}

TEST_F(CoordinatorPresetTest, NewPresetHoldsOnlyModifiedValuesOfEnabledGroups) {
    auto a = slider(tone), b = slider(structure);
    a->setValue(a->defaultValue() + 3);
    b->setValue(b->defaultValue() + 4);
    // The structure slider is 4 off its default, yet its group is disabled, so only the tone entry
    // may appear.
    structure->setEnabled(false);
    const QVPresetParameterMap map = coordinator().preparePresetParameters();
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count("QVToneGroup"), 1u);
    // One entry means that tone parameters still at their defaults are left out.
    EXPECT_EQ(map.at("QVToneGroup").size(), 1u);
    EXPECT_FLOAT_EQ(map.at("QVToneGroup").at(a->identifier())->value(), a->defaultValue() + 3);
}

TEST_F(CoordinatorPresetTest, PastedPresetSetsTheOpacityOfUpperLayersOnly) {
    auto a = slider(tone);
    auto preset = presetWith(tone, a, a->defaultValue() + 9);
    preset->setAmount(60);
    coordinator().setPreset(preset, layer);
    // With null, the source is the active layer, which the setup made the upper one.
    coordinator().copyLayerParametersFromLayer(nullptr);
    ASSERT_TRUE(coordinator().canPasteParameters());
    auto other = controller->addLayerAboveLayer(layer);
    coordinator().pasteLayerParametersIntoLayer(other);
    EXPECT_EQ(coordinator().presetForLayer(other), preset);
    EXPECT_FLOAT_EQ(other->opacity(), 60);
    EXPECT_FLOAT_EQ(slider(other->groups()[0])->value(), a->defaultValue() + 9);
    // The bottom layer stays at 100 although the preset's amount is 60.
    coordinator().pasteLayerParametersIntoLayer(bottom);
    EXPECT_FLOAT_EQ(bottom->opacity(), 100);
}

TEST_F(CoordinatorPresetTest, PastedParametersResetWhatTheCopyLacks) {
    auto a = slider(tone), b = slider(structure);
    a->setValue(a->defaultValue() + 11);
    coordinator().copyLayerParametersFromLayer(layer);
    auto other = controller->addLayerAboveLayer(layer);
    // A value the copy holds at its default, and a separator-free copy of everything else.
    auto ob = slider(other->groups()[1]);
    // The copy was taken with this slider at its default, so the paste has to bring the 2 back to
    // 0 offset.
    ob->setValue(ob->defaultValue() + 2);
    coordinator().pasteLayerParametersIntoLayer(other);
    EXPECT_FLOAT_EQ(slider(other->groups()[0])->value(), a->defaultValue() + 11);
    EXPECT_FLOAT_EQ(ob->value(), b->defaultValue());
    // The source had changed values but no preset, so the paste brings none.
    EXPECT_FALSE(coordinator().presetForLayer(other));
}

TEST_F(CoordinatorPresetTest, ForgettingAllPresetsIsUndoable) {
    auto a = slider(tone);
    auto preset = presetWith(tone, a, a->defaultValue() + 1);
    coordinator().setPreset(preset, layer);
    // Without this, the preset's own step would still lie below the one for forgetting it.
    undo().removeAllActions();
    coordinator().resetAllPresets();
    EXPECT_FALSE(QVLayerCoordinator::activePreset());
    EXPECT_FLOAT_EQ(a->value(), a->defaultValue() + 1);  // values stay
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    ASSERT_TRUE(undo().redo());
    EXPECT_FALSE(QVLayerCoordinator::activePreset());
}

}  // namespace

namespace {

// Export-only denoise values go in without undo and come out again with nothing else touched.
TEST_F(CoordinatorPresetTest, DenoisePresetsTouchOnlyExportValuesWithoutUndo) {
    // activateDenoisePreset takes no layer, so the one to change must be active first.
    QVLayerCoordinator::activateLayer(bottom);
    QVGroup::Ref group;
    QVParameter::Ref exportOnly;
    for (const auto& g : bottom->groups())
        for (const auto& p : g->parameters())
            if (!exportOnly && p->onlyForExport() && p->maxValue() > p->minValue()) {
                group = g;
                exportOnly = p;
            }
    ASSERT_TRUE(exportOnly) << "no export-only parameter in the bottom layer";
    auto other = slider(bottom->groups()[1]);
    other->setValue(other->defaultValue() + 3);
    undo().removeAllActions();
    // Picks an end of the range that differs from the default, so the check cannot pass without a
    // change: with a range of 0 to 100 and default 100, the target is 0.
    const float target = exportOnly->defaultValue() == exportOnly->maxValue() ? exportOnly->minValue() : exportOnly->maxValue();
    auto preset = presetWith(group, exportOnly, target);
    coordinator().activateDenoisePreset(preset);
    EXPECT_FLOAT_EQ(exportOnly->value(), target);
    EXPECT_FALSE(undo().canUndo());
    coordinator().activateDenoisePreset(nullptr);
    EXPECT_FLOAT_EQ(exportOnly->value(), exportOnly->defaultValue());
    EXPECT_FLOAT_EQ(other->value(), other->defaultValue() + 3);
    EXPECT_FALSE(undo().canUndo());
}

}  // namespace
