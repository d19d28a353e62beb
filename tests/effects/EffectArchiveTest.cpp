// Archives of groups, effects and parameters: round trips, the merge by identifier, absent keys,
// and refusal of anything that is not registered or not of the expected kind.

#include <gtest/gtest.h>

#include <limits>

#include "TestEffects.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

namespace {

// Writes itself as "QVTestShiftEffect" with the parameter list of an older version: an obsolete
// parameter, no "Radius", and "Amount" twice.
class OldShiftEffect : public QVEffect {
public:
    // The record goes out under the current effect's name, so reading it back builds a
    // QVTestShiftEffect and hands it this class's parameter list. That is how the tests get an old
    // archive without a stored file.
    std::string archiveClassName() const override { return "QVTestShiftEffect"; }
    // The tests reach these by position, since both "Amount" entries have one identifier and a
    // lookup by key could not tell them apart. Index 0 is the first "Amount" (0 to 100, default
    // 0), 1 is "Obsolete", and 2 is the second "Amount" (-50 to 150, default 5). Keep the order
    // when adding entries.
    std::vector<QVParameter::Ref> defaultParameters() override {
        return {QVParameter::parameterWithName("Amount", 0, 100, 0, "QVTestShiftEffect_Amount"),
                QVParameter::parameterWithName("Obsolete", 0, 10, 3, "QVTestShiftEffect_Obsolete"),
                QVParameter::parameterWithName("Amount", -50, 150, 5, "QVTestShiftEffect_Amount")};
    }

protected:
    Ref newInstance() const override { return std::make_shared<OldShiftEffect>(); }
};

// A group whose effects the test chooses, archived as "QVTestGroup". Fill list before the first
// call of effects() or archivedData(), because the group takes its effects from it through
// defaultEffects().
class OldGroup : public QVGroup {
public:
    std::vector<QVEffect::Ref> list;
    std::string archiveClassName() const override { return "QVTestGroup"; }
    std::string name() const override { return "Test"; }
    // Returns the pointers held in list, not new effects, so do not give one list to two groups.
    std::vector<QVEffect::Ref> defaultEffects() const override { return list; }

protected:
    Ref newInstance() const override { return std::make_shared<OldGroup>(); }
};

// An effect whose class nobody registers.
class QVUnregisteredEffect : public QVEffect {
    QV_EFFECT_CLASS(QVUnregisteredEffect)
};

// A parameter record with only an identifier: every other key is absent.
class BareParameter : public qv::Archivable {
public:
    // The real parameter's name makes the unarchiver decode this record as a QVParameter, which
    // then has to cope with the absent keys.
    std::string archiveClassName() const override { return "QVParameter"; }
    void encode(qv::KeyedArchiver& a) const override { a.encodeString("E_X", "_identifier"); }
};

// Reading an archive turns class names into objects through a registry, so the test classes must
// be registered before any test reads one.
class EffectArchive : public ::testing::Test {
protected:
    // Runs before each test in the fixture, so registerTestClasses() has to stand being called
    // many times in one process.
    void SetUp() override { registerTestClasses(); }
};

// Each value is moved off its default first (Amount 0 to 42, Radius 50 to 7, Centre 0.5, 0.5 to
// 0.25, 0.75), so a value lost on the way would come back as the default and fail the check.
TEST_F(EffectArchive, GroupRoundTripKeepsValuesAndFlags) {
    auto g = std::make_shared<QVTestGroup>();
    g->effects()[0]->parameterForKey("Amount")->setValue(42);
    g->effects()[0]->parameterForKey("Radius")->setValue(7);
    auto cell = std::static_pointer_cast<QVCustomCellParameter>(g->effects()[1]->parameterForKey("Centre"));
    // Both numbers are exact in binary, so rounding plays no part in the comparison below. The
    // false leaves undo out of it.
    cell->updateValues({qv::ArchiveValue::real(0.25), qv::ArchiveValue::real(0.75)}, false);
    g->setEnabled(false);
    g->setExpanded(false);

    std::string error;
    auto bytes = g->archivedData(&error);
    // An empty byte vector is how archivedData() reports failure, with the reason in error. The
    // assertion stops the test here, before the reading half could fail for a misleading reason.
    ASSERT_FALSE(bytes.empty()) << error;
    QVGroup::Ref back = QVGroup::unarchive(bytes, &error);
    ASSERT_NE(back, nullptr) << error;
    // The archive must bring back the class it names, not just some QVGroup.
    EXPECT_NE(dynamic_cast<QVTestGroup*>(back.get()), nullptr);
    EXPECT_FALSE(back->enabled());
    EXPECT_FALSE(back->expanded());
    ASSERT_EQ(back->effects().size(), 2u);
    // Effects hold their group weakly, so the link has to be set up again on the decoded tree and
    // must lead to the new group, not to g.
    EXPECT_EQ(back->effects()[0]->group(), back);
    EXPECT_FLOAT_EQ(back->effects()[0]->parameterForKey("Amount")->value(), 42);
    EXPECT_FLOAT_EQ(back->effects()[0]->parameterForKey("Radius")->value(), 7);
    // States are recomputed for the disabled group.
    EXPECT_FALSE(back->effects()[0]->parameterForKey("Amount")->enabled());
    auto backCell = std::static_pointer_cast<QVCustomCellParameter>(back->effects()[1]->parameterForKey("Centre"));
    // Modified means that the list differs from the cell's defaults, so this also shows that the
    // defaults were not replaced by the archived 0.25 and 0.75.
    EXPECT_TRUE(backCell->isModified());
    EXPECT_DOUBLE_EQ(backCell->values()[0].scalar().numberAsDouble(), 0.25);
    EXPECT_EQ(backCell->cellClass(), "QVTestCell");
    // The same bytes again: the archive is deterministic.
    EXPECT_EQ(back->archivedData(), bytes);
}

// The archive holds three records: "Amount" 11, "Obsolete" 9 and "Amount" 66. They are applied in
// order to the current effect's own list, so 11 is written first and 66 replaces it, and
// "Obsolete" finds no partner.
TEST_F(EffectArchive, ArchivedParametersMergeIntoCurrentDefaultsByIdentifier) {
    auto old = std::make_shared<OldGroup>();
    old->list = {std::make_shared<OldShiftEffect>()};
    // The two "Amount" records get different values, 11 and 66, so the result tells which of them
    // won.
    old->effects()[0]->parameters()[0]->setValue(11);
    old->effects()[0]->parameters()[1]->setValue(9);
    old->effects()[0]->parameters()[2]->setValue(66);
    std::string error;
    auto bytes = old->archivedData(&error);
    ASSERT_FALSE(bytes.empty()) << error;

    QVGroup::Ref back = QVGroup::unarchive(bytes, &error);
    ASSERT_NE(back, nullptr) << error;
    // The group keeps the effects it was saved with; each effect is brought up to date.
    ASSERT_EQ(back->effects().size(), 1u);
    QVEffect::Ref e = back->effects()[0];
    ASSERT_NE(dynamic_cast<QVTestShiftEffect*>(e.get()), nullptr);
    // Three parameters were archived and four come back: the archive fills in the current list and
    // does not replace it.
    ASSERT_EQ(e->parameters().size(), 4u);  // the current list
    auto amount = e->parameterForKey("Amount");
    // The later of two archived "Amount" wins, with its range and default.
    EXPECT_FLOAT_EQ(amount->value(), 66);
    EXPECT_FLOAT_EQ(amount->minValue(), -50);
    EXPECT_FLOAT_EQ(amount->maxValue(), 150);
    EXPECT_FLOAT_EQ(amount->defaultValue(), 5);
    // Missing in the archive: keeps its defaults.
    auto radius = e->parameterForKey("Radius");
    // No record named Radius was archived, so its value and range must be those the current effect
    // starts with.
    EXPECT_FLOAT_EQ(radius->value(), 50);
    EXPECT_FLOAT_EQ(radius->maxValue(), 100);
    // Unknown in the current version: dropped.
    EXPECT_EQ(e->parameterForKey("Obsolete"), nullptr);
    // Names and flags come from the current version.
    EXPECT_TRUE(amount->onGroupBackground());
}

// Absent flags read as false, so this group differs from a newly made one, which starts enabled.
// An absent effect list is treated differently: the group falls back to its two default effects.
TEST_F(EffectArchive, GroupWithoutKeysIsDisabledCollapsedWithDefaultEffects) {
    struct Empty : qv::Archivable {
        std::string archiveClassName() const override { return "QVTestGroup"; }
        // Writes no keys at all. The class name is still stored with the object, and that is
        // enough to build the group.
        void encode(qv::KeyedArchiver&) const override {}
    };
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Empty>());
    ASSERT_TRUE(r) << r.error;
    std::string error;
    QVGroup::Ref g = QVGroup::unarchive(r.bytes, &error);
    ASSERT_NE(g, nullptr) << error;
    EXPECT_FALSE(g->enabled());
    EXPECT_FALSE(g->expanded());
    EXPECT_EQ(g->effects().size(), 2u);
}

// Writing needs no registration, so both archives are produced without trouble. The refusal comes
// when the name is looked up on reading.
TEST_F(EffectArchive, UnknownClassNamesAreRefused) {
    // An unregistered effect inside a registered group.
    auto old = std::make_shared<OldGroup>();
    old->list = {std::make_shared<QVUnregisteredEffect>()};
    auto bytes = old->archivedData();
    ASSERT_FALSE(bytes.empty());
    std::string error;
    // One unknown effect refuses the whole group. It is not dropped quietly, which would lose part
    // of the user's settings without a word.
    EXPECT_EQ(QVGroup::unarchive(bytes, &error), nullptr);
    // The message must name the class that could not be found, so that the reader of the error
    // knows what to register.
    EXPECT_NE(error.find("QVUnregisteredEffect"), std::string::npos) << error;

    // An unregistered group at the root.
    struct Stranger : qv::Archivable {
        std::string archiveClassName() const override { return "QVStrangerGroup"; }
        // The record itself is well formed, which leaves the class name as the only reason to
        // refuse it.
        void encode(qv::KeyedArchiver& a) const override { a.encodeBool(true, "_enabled"); }
    };
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Stranger>());
    ASSERT_TRUE(r);
    // Without this the text left by the first refusal would satisfy the check below even if the
    // second gave no reason.
    error.clear();
    EXPECT_EQ(QVGroup::unarchive(r.bytes, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Registered classes in the wrong place: the parameter could be decoded on its own, so the refusal
// must come from the check on what "_effects" may hold. The second half does the same one level
// down, with a string in "_parameters".
TEST_F(EffectArchive, ObjectsOfTheWrongKindAreRefused) {
    struct Mixed : qv::Archivable {
        std::string archiveClassName() const override { return "QVTestGroup"; }
        void encode(qv::KeyedArchiver& a) const override {
            // A parameter where effects belong.
            a.encodeArray({qv::ArchiveValue::object(QVParameter::parameterWithName("x", 0, 1, 0, "x"))}, "_effects");
        }
    };
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Mixed>());
    ASSERT_TRUE(r);
    std::string error;
    EXPECT_EQ(QVGroup::unarchive(r.bytes, &error), nullptr);
    // The tests look for a fragment of the message, here and for "not a parameter" and "twice", so
    // rewording these errors means changing the tests too.
    EXPECT_NE(error.find("not an effect"), std::string::npos) << error;

    struct BadEffect : qv::Archivable {
        std::string archiveClassName() const override { return "QVTestShiftEffect"; }
        void encode(qv::KeyedArchiver& a) const override {
            a.encodeArray({qv::ArchiveValue::string("Amount")}, "_parameters");
        }
    };
    r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<BadEffect>());
    ASSERT_TRUE(r);
    // The root is an effect here, not a group, so the general unarchiver is called in place of
    // QVGroup::unarchive().
    auto result = qv::KeyedUnarchiver::unarchiveObjectWithData(r.bytes);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find("not a parameter"), std::string::npos) << result.error;
}

// Each number in a record is judged by itself. The first "Amount" supplies value 0 and maximum
// 100; the second carries NaN, infinity and a minimum of -50. The first two are passed over and
// the minimum is taken, which gives 0, 100 and -50.
TEST_F(EffectArchive, NonFiniteArchivedValuesKeepTheCurrentDefaults) {
    auto old = std::make_shared<OldGroup>();
    old->list = {std::make_shared<OldShiftEffect>()};
    old->effects()[0]->parameters()[2]->setValue(std::numeric_limits<float>::quiet_NaN());
    old->effects()[0]->parameters()[2]->setMaxValue(std::numeric_limits<float>::infinity());
    auto back = QVGroup::unarchive(old->archivedData());
    ASSERT_NE(back, nullptr);
    auto amount = back->effects()[0]->parameterForKey("Amount");
    // A 5 here, the old default, would mean that the NaN never reached the archive and that the
    // test had checked nothing.
    EXPECT_FLOAT_EQ(amount->value(), 0);
    EXPECT_FLOAT_EQ(amount->maxValue(), 100);
    EXPECT_FLOAT_EQ(amount->minValue(), -50);
}

// The four kinds travel in one array at the root, which also covers archiving a bare value in
// place of an object. Each kind is then checked for the data that only it has.
TEST_F(EffectArchive, ParameterRecordsRoundTripWithTheirSubclassKeys) {
    auto grouping = QVGroupingParameter::parameterWithType(2);
    auto tab = QVSepparatorParameter::parameterWithName("Details", true);
    auto pic = QVPicWithTitleParameter::parameterWithName("Tone", "tone_icon", true);
    // The table has entries for layers 0 and 3 only. The gap must survive as a gap, and 12.5 and
    // -4 are exact as floats, so the tables can be compared with ==.
    auto layered = QVParameter::parameterWithNameForLayers("Compression", -100, 100, 0, "E_Compression", true, true,
                                                          false, {{0, 12.5f}, {3, -4.0f}});
    qv::ArchiveValue::Array list{qv::ArchiveValue::object(grouping), qv::ArchiveValue::object(tab),
                                 qv::ArchiveValue::object(pic), qv::ArchiveValue::object(layered)};
    auto r = qv::KeyedArchiver::archivedDataWithRootValue(qv::ArchiveValue::array(list));
    ASSERT_TRUE(r) << r.error;
    auto back = qv::KeyedUnarchiver::unarchiveValueWithData(r.bytes);
    ASSERT_TRUE(back) << back.error;
    const auto& items = back.value.arrayValue();
    ASSERT_EQ(items.size(), 4u);
    // The dynamic cast is part of the test: a record decoded as a plain QVParameter gives null
    // here, where a static cast would let it pass.
    auto g = std::dynamic_pointer_cast<QVGroupingParameter>(items[0].objectValue());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->groupingParameterType(), 2);
    auto t = std::dynamic_pointer_cast<QVSepparatorParameter>(items[1].objectValue());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->representsTab());
    EXPECT_EQ(t->name(), "Details");
    auto p = std::dynamic_pointer_cast<QVPicWithTitleParameter>(items[2].objectValue());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pictogramImageName(), "tone_icon");
    EXPECT_TRUE(p->onGroupBackground());
    auto l = std::dynamic_pointer_cast<QVParameter>(items[3].objectValue());
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->isHidden());
    EXPECT_TRUE(l->onlyForExport());
    EXPECT_EQ(l->valuesForLayerIndex(), (QVLayerValues{{0, 12.5f}, {3, -4.0f}}));
    // Parameters start disabled, and one decoded on its own has no effect above it that could
    // enable it.
    EXPECT_FALSE(l->enabled());
    EXPECT_TRUE(l->gradientColors().empty());  // track colours are not archived
}

// Only the identifier is written. Numbers then read as 0, so the range collapses to 0 to 0,
// strings are empty, flags are false and the per-layer table has no entries. None of this is an
// error.
TEST_F(EffectArchive, AbsentParameterKeysGiveTheirDefaults) {
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<BareParameter>());
    ASSERT_TRUE(r);
    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(r.bytes);
    ASSERT_TRUE(back) << back.error;
    auto p = std::dynamic_pointer_cast<QVParameter>(back.object);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->identifier(), "E_X");
    EXPECT_EQ(p->name(), "");
    EXPECT_FLOAT_EQ(p->value(), 0);
    EXPECT_FLOAT_EQ(p->maxValue(), 0);
    EXPECT_FALSE(p->isHidden());
    EXPECT_FALSE(p->onGroupBackground());
    EXPECT_TRUE(p->valuesForLayerIndex().empty());
}

// A virtual cell leaves out even its identifier, but its class name is still stored. It therefore
// comes back as a custom cell with no values and nothing to be matched by.
TEST_F(EffectArchive, VirtualCustomCellsWriteNothingAndMatchNothing) {
    auto cell = QVCustomCellParameter::parameterWithCellClass("QVTestCell", {qv::ArchiveValue::real(1)}, "E_Cell");
    cell->setVirtualParameter(true);
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(cell);
    ASSERT_TRUE(r);
    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(r.bytes);
    ASSERT_TRUE(back) << back.error;
    auto p = std::dynamic_pointer_cast<QVCustomCellParameter>(back.object);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->hasIdentifier());
    EXPECT_TRUE(p->values().empty());

    // A current custom cell merged with that record keeps its defaults.
    auto e = std::make_shared<QVTestAlwaysEffect>();
    // With no identifier the record finds no partner, so Centre keeps the list it was built with.
    e->mergeArchivedParameters({p});
    auto centre = std::static_pointer_cast<QVCustomCellParameter>(e->parameterForKey("Centre"));
    EXPECT_FALSE(centre->isModified());
}

// The identifier matches but the kinds differ. The numbers are taken over, so the maximum becomes
// 2, while the cell's list stays as it was because a plain record has none to give.
TEST_F(EffectArchive, PlainArchivedParameterOnACustomCellCopiesOnlyNumbers) {
    auto e = std::make_shared<QVTestAlwaysEffect>();
    auto plain = QVParameter::parameterWithName("", 0, 2, 1, "QVTestAlwaysEffect_Centre");
    e->mergeArchivedParameters({plain});
    auto centre = std::static_pointer_cast<QVCustomCellParameter>(e->parameterForKey("Centre"));
    EXPECT_FLOAT_EQ(centre->maxValue(), 2);
    EXPECT_FALSE(centre->isModified());
    EXPECT_EQ(centre->values().size(), 2u);
}

}  // namespace

namespace {

// An effect reports its changes by its index in the group, and one object at two positions would
// have no single index.
TEST_F(EffectArchive, OneEffectListedTwiceIsRefused) {
    struct Twice : qv::Archivable {
        std::shared_ptr<QVTestShiftEffect> e = std::make_shared<QVTestShiftEffect>();
        std::string archiveClassName() const override { return "QVTestGroup"; }
        void encode(qv::KeyedArchiver& a) const override {
            // Both entries hold the same pointer. Two separate effects of one class would be a
            // different case.
            a.encodeArray({qv::ArchiveValue::object(e), qv::ArchiveValue::object(e)}, "_effects");
        }
    };
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Twice>());
    ASSERT_TRUE(r);
    std::string error;
    EXPECT_EQ(QVGroup::unarchive(r.bytes, &error), nullptr);
    EXPECT_NE(error.find("twice"), std::string::npos) << error;
}

// Of the four entries only 1 to 2.5 is usable. The others have a string key, a fractional key
// (0.5) and a string value. They are skipped one by one and the parameter survives, unlike a wrong
// kind in "_effects", which refuses the group.
TEST_F(EffectArchive, MalformedPerLayerEntriesAreSkipped) {
    struct Table : qv::Archivable {
        std::string archiveClassName() const override { return "QVParameter"; }
        void encode(qv::KeyedArchiver& a) const override {
            a.encodeString("E_T", "_identifier");
            a.encodeDictionary({{qv::ArchiveValue::integer(1), qv::ArchiveValue::real(2.5)},
                                {qv::ArchiveValue::string("x"), qv::ArchiveValue::real(1)},
                                {qv::ArchiveValue::real(0.5), qv::ArchiveValue::real(1)},
                                {qv::ArchiveValue::integer(2), qv::ArchiveValue::string("y")}},
                               "_valuesForLayerIndex");
        }
    };
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Table>());
    ASSERT_TRUE(r);
    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(r.bytes);
    ASSERT_TRUE(back) << back.error;
    auto p = std::dynamic_pointer_cast<QVParameter>(back.object);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->valuesForLayerIndex(), (QVLayerValues{{1, 2.5f}}));
}

}  // namespace

namespace {

// Damaged archives (bytes changed, cut short) give a group or an error, never a crash.
TEST_F(EffectArchive, DamagedArchivesAreReadSafely) {
    auto g = std::make_shared<QVTestGroup>();
    g->effects()[0]->parameterForKey("Amount")->setValue(12);
    const std::vector<std::uint8_t> good = g->archivedData();
    ASSERT_FALSE(good.empty());
    // A fixed starting state gives the same damage on each run, so a failing round can be
    // repeated. Adding or moving a call of next() changes the damage in all later rounds.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Only the upper 31 bits are used, because the low bits of this kind of generator repeat
        // after short periods and the % 4 below would show it.
        return static_cast<std::size_t>(state >> 33);
    };
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<std::uint8_t> bytes = good;
        // One to four bytes are overwritten. Two edits may hit one place, or write the value
        // already there, so a round can leave the archive intact; the test accepts either outcome.
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int k = 0; k < edits; ++k) bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next());
        // Every tenth round, 60 in all, is also cut to a length from 0 to one less than the full
        // size. This follows the edits, which need at least one byte to take a remainder by.
        if (round % 10 == 0) bytes.resize(next() % bytes.size());
        std::string error;
        QVGroup::Ref back = QVGroup::unarchive(bytes, &error);
        if (!back) {
            ++refused;
            EXPECT_FALSE(error.empty());
            continue;
        }
        // Whatever came back is a usable tree.
        for (const auto& e : back->effects()) {
            EXPECT_EQ(e->group(), back);
            // The result is of no interest. The call makes the effect look through whatever values
            // the damaged bytes produced.
            e->hasChangedValues();
        }
        back->needsProcessingForData(QVCamData{});
    }
    // Guards the test itself: if no round were refused, the damage would not be reaching anything
    // that matters.
    EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// A layer group's archive damaged byte by byte and cut short: refused or decoded into a group
// that archives again, never a crash or an out-of-bounds read (the sanitizer build runs this).
TEST_F(EffectArchive, DamagedGroupArchivesAreRefusedOrDecodeSafely) {
    auto g = std::make_shared<QVTestGroup>();
    g->effects()[0]->parameterForKey("Amount")->setValue(42);
    auto cell = std::static_pointer_cast<QVCustomCellParameter>(g->effects()[1]->parameterForKey("Centre"));
    cell->updateValues({qv::ArchiveValue::real(0.25), qv::ArchiveValue::real(0.75)}, false);
    const std::vector<std::uint8_t> bytes = g->archivedData();
    ASSERT_FALSE(bytes.empty());
    const std::uint8_t patterns[] = {0x00, 0xff, 0x7f, 0x13};
    std::size_t tried = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::vector<std::uint8_t> damaged = bytes;
        // Even positions are overwritten, with 0x00 or 0x7f in turn. Odd positions are XORed, with
        // 0xff to flip all bits or 0x13 to flip three. For example, 0x62 at position 3 becomes
        // 0x71, and 0x40 at position 5 becomes 0xbf.
        damaged[at] = patterns[at % 4] ^ (at & 1 ? bytes[at] : 0);
        // Happens only at even positions, where the byte may already equal the pattern. XOR with a
        // nonzero pattern always changes it.
        if (damaged == bytes) continue;
        ++tried;
        if (QVGroup::Ref back = QVGroup::unarchive(damaged)) (void)back->archivedData();
    }
    // Cuts at 0, 7, 14 and so on, always short of the full length. The first is an empty archive.
    // Unlike a changed byte, a cut must be refused each time.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        ++tried;
        EXPECT_FALSE(QVGroup::unarchive(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut))) << cut;
    }
    // Makes sure the loops did real work, as a very short archive would pass them almost untested.
    EXPECT_GT(tried, 100u);
}

}  // namespace
