// The effect tree: undoable parameters and groups, the main-slider rule, change propagation,
// copying, presets.

#include <gtest/gtest.h>

#include "TestEffects.h"
#include "foundation/UndoManager.h"

namespace {

// A group without the effect that refuses the bypass, so needsProcessingForData() can answer false
// here. QVTestGroup could not show that.
struct ShiftOnly : QVGroup {
    QV_GROUP_CLASS(ShiftOnly)
    std::string name() const override { return "ShiftOnly"; }
    std::vector<QVEffect::Ref> defaultEffects() const override { return {std::make_shared<QVTestShiftEffect>()}; }
};

// "A" has per-layer values for layers 0 and 2 but none for 1, and "B" has no table. These are the
// two cases that setupParamsValuesToDefaultForLayerIndex() must tell apart.
struct LayerDefaults : QVEffect {
    QV_EFFECT_CLASS(LayerDefaults)
    std::vector<QVParameter::Ref> defaultParameters() override {
        return {QVParameter::parameterWithNameForLayers("A", 0, 100, 0, identifierForKey("A"), false, false, false,
                                                        {{0, 25.0f}, {2, 7.0f}}),
                QVParameter::parameterWithName("B", 0, 100, 9, identifierForKey("B"))};
    }
};

// The owner chain that most tests here need: parameter, effect, group, layer. An undoable change
// climbs it to find the undo manager, and change notices climb it to the layer, which records them
// for the checks.
struct Tree {
    std::shared_ptr<RecordingLayer> layer = std::make_shared<RecordingLayer>();
    std::shared_ptr<QVTestGroup> group = std::make_shared<QVTestGroup>();
    // Must be declared before undo, which is built with its address and is destroyed first.
    qv::NotificationCenter center;
    qv::UndoManager undo{&center};

    Tree() {
        // The layer keeps a plain pointer into this Tree, so a Tree must not be copied or moved
        // once it is built.
        layer->undo = &undo;
        group->setParent(std::static_pointer_cast<QVChildDelegate>(layer));
    }
    // The positions matter beyond these helpers: the layer records changes by effect index, so 0
    // in changedIndexes means the shift effect and 1 the always effect.
    QVEffect::Ref shift() { return group->effects()[0]; }
    QVEffect::Ref always() { return group->effects()[1]; }
    QVParameter::Ref amount() { return shift()->parameterForKey("Amount"); }
    QVParameter::Ref radius() { return shift()->parameterForKey("Radius"); }
};

// An identifier is the class name, an underscore and the key, as in "QVTestShiftEffect_Amount".
// parameterForKey() takes the short key and parameterWithIdentifier() the full text, so "Amount"
// alone finds nothing there.
TEST(EffectModel, IdentifiersFollowTheClassNameScheme) {
    Tree t;
    EXPECT_EQ(t.amount()->identifier(), "QVTestShiftEffect_Amount");
    EXPECT_EQ(t.group->identifier(), "QVTestGroup");
    // This parameter was given a bare identifier without the class name, and the lookup compares
    // it as it stands.
    EXPECT_EQ(t.always()->parameterWithIdentifier("Saturation")->name(), "Saturation");
    // The grouping markers share the empty identifier; the lookup answers the first.
    EXPECT_EQ(t.shift()->parameterWithIdentifier(""), t.shift()->parameters()[0]);
    EXPECT_EQ(t.shift()->parameterWithIdentifier("Amount"), nullptr);
    EXPECT_EQ(t.group->parameters().size(), 7u);
}

// Two changes make two steps: 0 to 40, then 40 to 60. Undo walks back through 40 to 0 and redo
// forward through 40 to 60, so each undo must itself register the way back.
TEST(EffectModel, UndoableValueUndoesAndRedoesThroughTheOwnerChain) {
    Tree t;
    t.amount()->setUndoableValue(40);
    t.amount()->setUndoableValue(60);
    EXPECT_FLOAT_EQ(t.amount()->value(), 60);
    ASSERT_TRUE(t.undo.undo());
    EXPECT_FLOAT_EQ(t.amount()->value(), 40);
    ASSERT_TRUE(t.undo.undo());
    EXPECT_FLOAT_EQ(t.amount()->value(), 0);
    EXPECT_FALSE(t.undo.canUndo());
    ASSERT_TRUE(t.undo.redo());
    EXPECT_FLOAT_EQ(t.amount()->value(), 40);
    ASSERT_TRUE(t.undo.redo());
    EXPECT_FLOAT_EQ(t.amount()->value(), 60);
    EXPECT_FALSE(t.undo.canRedo());
}

// Amount already holds 0, so both setters must compare before they register or notify. Otherwise a
// slider that is touched but not moved would leave an empty undo step.
TEST(EffectModel, SameValueRegistersNothingAndNotifiesNobody) {
    Tree t;
    int notices = 0;
    t.amount()->addObserver(kQVParameterKeyValueValue, [&](std::string_view) { ++notices; });
    t.amount()->setUndoableValue(0);
    t.amount()->setValue(0);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(t.undo.canUndo());
    t.amount()->setValue(5);  // no undo, one notice
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(t.undo.canUndo());
}

// A manager set on the parameter itself is asked first, and the step must not be registered in
// both.
TEST(EffectModel, InjectedUndoManagerWinsOverTheChain) {
    Tree t;
    qv::NotificationCenter c2;
    qv::UndoManager own(&c2);
    // The parameter does not own this pointer, so the manager has to live as long as edits are
    // made through it.
    t.radius()->setUndoManager(&own);
    t.radius()->setUndoableValue(10);
    EXPECT_TRUE(own.canUndo());
    EXPECT_FALSE(t.undo.canUndo());
}

// Amount is the main slider and Radius depends on it. While Amount is at its default, Radius
// stores its value and counts as modified itself, but neither the effect nor the layer treats that
// as a change.
TEST(EffectModel, SecondarySlidersFollowTheirMainSlider) {
    Tree t;
    // Main slider at its default: the secondary is disabled, moving it renders nothing.
    EXPECT_TRUE(t.amount()->enabled());
    EXPECT_FALSE(t.radius()->enabled());
    t.radius()->setUndoableValue(80);
    EXPECT_TRUE(t.layer->changedIndexes.empty());
    EXPECT_TRUE(t.radius()->isModified());
    EXPECT_FALSE(t.shift()->hasChangedValues());

    // Moving the main slider away renders once and enables the secondary.
    t.amount()->setUndoableValue(30);
    // Exactly one entry: enabling Radius as a result of this change must not ask for a second
    // render.
    EXPECT_EQ(t.layer->changedIndexes, (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(t.radius()->enabled());
    EXPECT_TRUE(t.shift()->hasChangedValues());

    // Undo brings the main slider back to default and disables the secondary again.
    ASSERT_TRUE(t.undo.undo());
    EXPECT_FLOAT_EQ(t.amount()->value(), 0);
    // The enabled state is no undo step of its own. It has to be worked out again whenever the
    // main slider changes, by undo and redo as well.
    EXPECT_FALSE(t.radius()->enabled());
    ASSERT_TRUE(t.undo.redo());
    EXPECT_TRUE(t.radius()->enabled());
}

TEST(EffectModel, ChangesReachTheLayerWithTheEffectIndex) {
    Tree t;
    t.always()->parameterForKey("Strength")->setValue(12);
    t.amount()->setValue(1);
    // The indexes come in the order of the changes, not of the effects: the always effect first,
    // then the shift effect.
    EXPECT_EQ(t.layer->changedIndexes, (std::vector<std::int64_t>{1, 0}));
    t.amount()->setModifying(true);
    EXPECT_TRUE(t.shift()->isModifying());
    t.amount()->setModifying(false);
    EXPECT_FALSE(t.shift()->isModifying());
    // One notice for the start of the drag and one for its end.
    EXPECT_EQ(t.layer->modifyingNotices, 2);
}

// The toggle reaches two listeners, the observer and the layer, and both must hear it. An
// unchanged value reaches neither and leaves no undo step.
TEST(EffectModel, DisablingAGroupIsUndoableAndDisablesItsSliders) {
    Tree t;
    int notices = 0;
    t.group->addObserver(kQVGroupKeyEnabled, [&](std::string_view) { ++notices; });
    t.group->setEnabled(true);  // unchanged: nothing at all
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(t.undo.canUndo());
    EXPECT_TRUE(t.layer->toggles.empty());

    t.group->setEnabled(false);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(t.layer->toggles, (std::vector<bool>{false}));
    EXPECT_FALSE(t.amount()->enabled());

    ASSERT_TRUE(t.undo.undo());
    EXPECT_TRUE(t.group->enabled());
    // The single undo step belongs to the group. The sliders regain their state because it is
    // recomputed from the group's flag.
    EXPECT_TRUE(t.amount()->enabled());
    // Undo has to take the same path as a direct change, so the layer hears about the return to
    // true as well.
    EXPECT_EQ(t.layer->toggles, (std::vector<bool>{false, true}));
    ASSERT_TRUE(t.undo.redo());
    EXPECT_FALSE(t.group->enabled());
}

TEST(EffectModel, NeedsProcessingFollowsBypassAndChanges) {
    Tree t;
    // The second effect refuses the bypass: the group runs even disabled and unmodified.
    EXPECT_TRUE(t.group->needsProcessingForData(QVCamData{}));

    // Four steps on a group that can be bypassed: nothing modified gives false, Radius at 3 is
    // still gated by Amount and gives false, Amount at 3 gives true, and disabling the group gives
    // false again despite the modified value.
    auto g = std::make_shared<ShiftOnly>();
    EXPECT_FALSE(g->needsProcessingForData(QVCamData{}));
    g->effects()[0]->parameterForKey("Radius")->setValue(3);  // gated: does not count
    EXPECT_FALSE(g->needsProcessingForData(QVCamData{}));
    g->effects()[0]->parameterForKey("Amount")->setValue(3);
    EXPECT_TRUE(g->needsProcessingForData(QVCamData{}));
    g->setEnabled(false);
    EXPECT_FALSE(g->needsProcessingForData(QVCamData{}));
}

// Enabled depends on the group above, so with no group the answer is no, even for the main slider.
TEST(EffectModel, AnEffectWithoutParentCountsAsDisabled) {
    auto e = std::make_shared<QVTestShiftEffect>();
    for (const auto& p : e->parameters()) EXPECT_FALSE(p->enabled());
    e->parameterForKey("Amount")->setValue(50);  // nobody to tell; must not crash
    EXPECT_FALSE(e->isParentGroupEnabled());
}

TEST(EffectModel, ParentsAreWeak) {
    auto group = std::make_shared<QVTestGroup>();
    // Keeps the effect alive on its own after the group has gone, which is the state under test.
    QVEffect::Ref e = group->effects()[0];
    std::weak_ptr<QVTestGroup> weak = group;
    group.reset();
    // If an effect held its group strongly, the two would keep each other alive and this would
    // fail.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(e->parent(), nullptr);
    // With no owner chain there is no undo manager to find either. The value must still be set.
    e->parameterForKey("Amount")->setUndoableValue(5);  // notices go to nobody
    EXPECT_FLOAT_EQ(e->parameterForKey("Amount")->value(), 5);
}

// showingParameters() only filters the list that parameters() builds and does not build it itself.
TEST(EffectModel, ShowingParametersAreEmptyUntilTheListIsBuilt) {
    auto g = std::make_shared<QVTestGroup>();
    EXPECT_TRUE(g->showingParameters().empty());
    // Called for its effect, not its result. Without it the next check would still see an empty
    // list.
    g->parameters();
    EXPECT_EQ(g->showingParameters().size(), 7u);
    // Hiding takes effect on a list that is already built: seven become six without another call
    // of parameters().
    g->effects()[0]->parameterForKey("Radius")->setHidden(true);
    EXPECT_EQ(g->showingParameters().size(), 6u);
}

// The answer tells whether anything was reset: true with Saturation at 150, false for a new group
// where all values are at their defaults.
TEST(EffectModel, ResetAnswersWhetherAPresettableParameterWasReset) {
    Tree t;
    // Plain setValue() registers nothing, so the step undone below can only be the one made by the
    // reset.
    t.always()->parameterWithIdentifier("Saturation")->setValue(150);
    EXPECT_TRUE(t.group->resetParametersToDefault());
    EXPECT_FLOAT_EQ(t.always()->parameterWithIdentifier("Saturation")->value(), 100);
    ASSERT_TRUE(t.undo.undo());  // the reset went through undo
    EXPECT_FLOAT_EQ(t.always()->parameterWithIdentifier("Saturation")->value(), 150);
    EXPECT_FALSE(std::make_shared<QVTestGroup>()->resetParametersToDefault());
}

// The last argument of applyPresetParameter() chooses whether the change is undoable. The preset
// is a copy, so setting its value does not touch the tree until it is applied.
TEST(EffectModel, PresetParametersApplyWithAndWithoutUndo) {
    Tree t;
    auto preset = t.amount()->copy();
    preset->setValue(70);
    t.group->applyPresetParameter(preset, t.amount(), false);
    EXPECT_FLOAT_EQ(t.amount()->value(), 70);
    EXPECT_FALSE(t.undo.canUndo());
    preset->setValue(20);
    t.group->applyPresetParameter(preset, t.amount(), true);
    EXPECT_TRUE(t.undo.canUndo());

    auto cell = std::static_pointer_cast<QVCustomCellParameter>(t.always()->parameterForKey("Centre"));
    // copy() answers the base type, so the cast is needed. It holds because a copy keeps the class
    // of its source.
    auto presetCell = std::static_pointer_cast<QVCustomCellParameter>(cell->copy());
    presetCell->updateValues({qv::ArchiveValue::real(0.1), qv::ArchiveValue::real(0.9)}, false);
    t.group->applyPresetParameter(presetCell, cell, false);
    EXPECT_TRUE(cell->isModified());
    EXPECT_DOUBLE_EQ(cell->values()[1].scalar().numberAsDouble(), 0.9);
    // A plain preset parameter (a damaged or foreign preset) leaves the cell's list alone.
    t.group->applyPresetParameter(preset, cell, true);
    ASSERT_EQ(cell->values().size(), 2u);
    EXPECT_DOUBLE_EQ(cell->values()[1].scalar().numberAsDouble(), 0.9);
}

// Layer 0 has an entry and sets "A" to 25, while layer 1 has none and sets it to 0, so the 25 does
// not linger. "B" is left at 9: an empty table means "not per layer", which is not the same as a
// table without this index.
TEST(EffectModel, PerLayerDefaultsSetValuesWithoutUndo) {
    auto e = std::make_shared<LayerDefaults>();
    e->setupParamsValuesToDefaultForLayerIndex(0);
    EXPECT_FLOAT_EQ(e->parameterForKey("A")->value(), 25);
    EXPECT_FLOAT_EQ(e->parameterForKey("B")->value(), 9);  // no table: untouched
    e->setupParamsValuesToDefaultForLayerIndex(1);
    EXPECT_FLOAT_EQ(e->parameterForKey("A")->value(), 0);  // no entry gives 0
}

// A copy takes values and flags but belongs to nobody. Its effects point to the copied group, so a
// change in it must not reach the original or the original's layer.
TEST(EffectModel, CopiesAreIndependentAndParented) {
    Tree t;
    t.amount()->setValue(33);
    t.group->setExpanded(false);
    QVGroup::Ref copy = t.group->copy();
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_FALSE(copy->expanded());
    ASSERT_EQ(copy->effects().size(), 2u);
    EXPECT_EQ(copy->effects()[0]->group(), copy);
    auto copiedAmount = copy->effects()[0]->parameterForKey("Amount");
    EXPECT_NE(copiedAmount, t.amount());
    EXPECT_FLOAT_EQ(copiedAmount->value(), 33);
    // The copy has no parent to work this state out from a layer, so it has to match the source
    // right after copying.
    EXPECT_EQ(copiedAmount->enabled(), t.amount()->enabled());
    copiedAmount->setValue(1);
    EXPECT_FLOAT_EQ(t.amount()->value(), 33);
    EXPECT_EQ(t.layer->changedIndexes, (std::vector<std::int64_t>{0}));  // only the original's change
}

TEST(EffectModel, CanBeAddedToPresetByIdentifierAndKind) {
    struct Case {
        QVParameter::Ref p;
        bool expected;
    };
    auto virtualCell = QVCustomCellParameter::parameterWithCellClass("X", {}, "Some_Cell");
    virtualCell->setVirtualParameter(true);
    // For plain parameters the identifier decides, not the name: the third and fourth rows are
    // both called "x" and differ only in identifier, yet one is refused and the other accepted.
    // Grouping markers and separators are refused by kind. The last two rows are the same cell
    // with and without the virtual flag.
    const Case cases[] = {
        {QVParameter::parameterWithName("Amount", 0, 1, 0, "QVGlowEffect_Amount"), true},
        {QVParameter::parameterWithName("Opacity", 0, 100, 100, "QVFinalEffect_amount"), false},
        {QVParameter::parameterWithName("x", 0, 1, 0, "My_ColorFilterPresetX"), false},
        {QVParameter::parameterWithName("x", 0, 1, 0, "FinalEffectCustomParameter"), true},
        {QVGroupingParameter::parameterWithType(1), false},
        {QVSepparatorParameter::parameterWithName("Tab", true), false},
        {QVCustomCellParameter::parameterWithCellClass("X", {}, "Some_Cell"), true},
        {virtualCell, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.p->canBeAddedToPreset(), c.expected) << c.p->identifier();
}

// The list is undone as a whole, and isModified() compares it with the defaults. It does not
// remember that it was once touched, so 0.5, 0.5 counts as unmodified.
TEST(EffectModel, CustomCellValuesAreUndoableAndVirtualOnesIgnored) {
    Tree t;
    auto cell = std::static_pointer_cast<QVCustomCellParameter>(t.always()->parameterForKey("Centre"));
    EXPECT_FALSE(cell->isModified());
    cell->updateValues({qv::ArchiveValue::real(0.2), qv::ArchiveValue::real(0.5)}, true);
    EXPECT_TRUE(cell->isModified());
    EXPECT_EQ(t.layer->changedIndexes, (std::vector<std::int64_t>{1}));
    ASSERT_TRUE(t.undo.undo());
    EXPECT_FALSE(cell->isModified());
    cell->updateValues({qv::ArchiveValue::real(0.5), qv::ArchiveValue::real(0.5)}, false);
    EXPECT_FALSE(cell->isModified());

    cell->setVirtualParameter(true);
    int notices = 0;
    // An empty key subscribes to all keys, so a count of 0 means that no notice of any kind was
    // sent.
    cell->addObserver("", [&](std::string_view) { ++notices; });
    // A list of one entry, unlike the two in place, so the size check shows that the update was
    // ignored.
    cell->updateValues({qv::ArchiveValue::real(9)}, true);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(cell->values().size(), 2u);
}

// The parameters differ in value and default (0 and 50) and still count as equal, but their hashes
// differ until both numbers agree. Equal parameters may therefore hash differently, so do not pair
// these two functions in an unordered container. The range does count for equality, as the last
// check shows with 50 against 100.
TEST(EffectModel, EqualityIgnoresValuesAndHashFollowsThem) {
    auto a = QVParameter::parameterWithName("Amount", 0, 100, 0, "E_Amount");
    auto b = QVParameter::parameterWithName("Amount", 0, 100, 50, "E_Amount");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_NE(a->hash(), b->hash());
    b->setValue(0);
    b->setDefaultValue(0);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*QVParameter::parameterWithName("Amount", 0, 50, 0, "E_Amount")));
}

TEST(EffectModel, GroupsAndEffectsAreMadeByRegisteredName) {
    // These are plain tests without a fixture, so the one that needs the registry has to fill it
    // itself.
    registerTestClasses();
    auto g = QVMakeGroup("QVTestGroup");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->effects().size(), 2u);
    EXPECT_NE(QVMakeEffect("QVTestShiftEffect"), nullptr);
    EXPECT_EQ(QVMakeGroup("QVNoSuchGroup"), nullptr);
}

}  // namespace

namespace {

// Registering an undo step posts the checkpoint notice, so observers run in the middle of
// updateValues(). The step must be registered while the old list is still whole, and replaced only
// afterwards: the observer sees 2 values, and the cell ends with 3.
TEST(EffectModel, UndoCheckpointObserversMayReadCustomCellValues) {
    Tree t;
    auto cell = std::static_pointer_cast<QVCustomCellParameter>(t.always()->parameterForKey("Centre"));
    // Starts at 0, so the 2 expected below also proves that the observer was called.
    std::size_t seen = 0;
    qv::ScopedObserver watch(t.center, qv::UndoManager::CheckpointNotification, nullptr,
                             [&](const qv::Notification&) { seen = cell->values().size(); });
    cell->updateValues({qv::ArchiveValue::real(1), qv::ArchiveValue::real(2), qv::ArchiveValue::real(3)}, true);
    EXPECT_EQ(seen, 2u);  // read during registration, before the replacement
    EXPECT_EQ(cell->values().size(), 3u);
    ASSERT_TRUE(t.undo.undo());
    EXPECT_EQ(cell->values().size(), 2u);
}

}  // namespace

namespace {

// The first observer removes the second while the notice is on its way. The sender must check that
// each observer is still there before calling it, and must survive its list changing in the
// meantime.
TEST(EffectModel, ObserversRemovedDuringANoticeAreNotCalled) {
    auto p = QVParameter::parameterWithName("Amount", 0, 100, 0, "E_Amount");
    int first = 0, second = 0;
    QVObserverToken secondToken = 0;
    // Captures by reference for two reasons: secondToken is filled in only after this call, and a
    // copy of p held by its own observer would keep the parameter alive for good.
    p->addObserver(kQVParameterKeyValueValue, [&](std::string_view) {
        ++first;
        p->removeObserver(secondToken);
    });
    secondToken = p->addObserver("", [&](std::string_view) { ++second; });
    p->setValue(3);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    p->setModifying(true);  // key filter: the first observer does not hear "modifying"
    EXPECT_EQ(first, 1);
}

// The copy has no effect above it but is enabled, so the flag is copied and not worked out again.
// A drag in progress and the observers belong to the original and stay behind.
TEST(EffectModel, ParameterCopiesKeepEnabledButNotModifying) {
    Tree t;
    t.amount()->setModifying(true);
    auto c = t.amount()->copy();
    EXPECT_TRUE(t.amount()->enabled());
    EXPECT_TRUE(c->enabled());
    EXPECT_FALSE(c->modifying());
    EXPECT_EQ(c->observerCount(), 0u);
    EXPECT_TRUE(c->isEqual(*t.amount()));
    EXPECT_EQ(c->archiveClassName(), "QVParameter");
    auto g = QVGroupingParameter::parameterWithType(2)->copy();
    // Copying through the base pointer must still give the subclass, along with its own field.
    ASSERT_NE(std::dynamic_pointer_cast<QVGroupingParameter>(g), nullptr);
    EXPECT_EQ(std::static_pointer_cast<QVGroupingParameter>(g)->groupingParameterType(), 2);
}

}  // namespace

namespace {

// Each factory is checked for the flags it sets and for those it must leave alone: a hidden
// parameter is not for export only, while the export-only one here is hidden as well.
TEST(EffectModel, FactoriesSetTheirFlags) {
    auto exportOnly = QVParameter::parameterWithNameOnlyForExport("Denoise", 0, 100, 0, "E_Denoise", true, false);
    EXPECT_TRUE(exportOnly->onlyForExport());
    EXPECT_TRUE(exportOnly->isHidden());
    auto hidden = QVParameter::parameterWithNameHidden("H", 0, 1, 0.5f, "E_H", true, true);
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(hidden->onlyForExport());
    EXPECT_TRUE(hidden->onGroupBackground());
    EXPECT_FLOAT_EQ(hidden->value(), 0.5f);
    // A parameter made without colours gets the default gradient. One read from an archive has
    // none, as the archive tests show.
    EXPECT_EQ(hidden->gradientColors(), QVParameter::defaultGradientColors());
    auto coloured = QVParameter::parameterWithNameGradientColors("Hue", 0, 360, 0, "E_Hue",
                                                                 {QVColor{1, 0, 0}, QVColor{0, 0, 1}});
    EXPECT_EQ(coloured->gradientColors().size(), 2u);
    EXPECT_EQ(coloured->gradientColors()[1], (QVColor{0, 0, 1}));
    EXPECT_FALSE(coloured->enabled());
}

}  // namespace
