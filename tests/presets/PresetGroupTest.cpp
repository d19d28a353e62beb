#include <gtest/gtest.h>

#include <set>

#include "presets/QVPresetGroup.h"
#include "PresetsTestUtil.h"
#include "../common/KilledWrites.h"

using namespace presets_test;

namespace {

class PresetGroupTest : public PresetFixture {
protected:
    // A saved preset file `name`.vxk2 in `dir` whose one parameter has `value`.
    void writePreset(const fs::path& dir, const std::string& name, float value = 1) {
        fs::create_directories(dir);
        auto p = QVPreset::withPath((dir / (name + ".vxk2")).string());
        p->setParameters(paramMap({{"G", "E", "K", value}}));
        ASSERT_TRUE(p->save());
    }
    static std::vector<std::string> names(const QVPresetGroup& g) {
        std::vector<std::string> n;
        for (const auto& p : g.presets()) n.push_back(p->name());
        return n;
    }
};

TEST_F(PresetGroupTest, OrdersByPriorityThenNameAmongZerosKeepingWalkOrderOtherwise) {
    const fs::path dir = root / "Landscape";
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h"}) writePreset(dir, n);
    writePreset(dir / "0sub", "y");  // walked before the folder's own files
    writeText(dir / "PresetsInfo.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Presets</key><array>
  <dict><key>Name</key><string>h</string><key>Priority</key><integer>5</integer></dict>
  <dict><key>Name</key><string>c</string><key>Priority</key><integer>0</integer></dict>
  <dict><key>Name</key><string>y</string><key>Priority</key><integer>0</integer></dict>
  <dict><key>Name</key><string>g</string><key>Priority</key><string>-2</string></dict>
  <dict><key>Name</key><string>b</string><key>Priority</key><integer>5</integer></dict>
  <dict><key>Name</key><string>a</string><key>Priority</key><integer>0</integer></dict>
  <dict><key>Name</key><string>a</string><key>Priority</key><integer>9</integer></dict>
</array></dict></plist>)");
    auto g = QVPresetGroup::withPath(dir.string());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name(), "Landscape");
    // g (-2); a, c, y (0, by name); b, h (5, walk order); d, e, f (unlisted, walk order).
    EXPECT_EQ(names(*g), (std::vector<std::string>{"g", "a", "c", "y", "b", "h", "d", "e", "f"}));
    EXPECT_EQ(g->priorityOfPresetWithName("a"), 0);
    EXPECT_EQ(g->priorityOfPresetWithName("z"), 2147483647);

    // Added presets come after the others of their priority until the next rescan.
    ASSERT_TRUE(g->createPresetWithName("0 new", paramMap({{"G", "E", "K", 3}})));
    EXPECT_EQ(names(*g).back(), "0 new");
    g->reloadData();
    EXPECT_EQ(names(*g)[6], "0 new");
}

TEST_F(PresetGroupTest, UnusablePresetsInfoFallsBackToFolderOrderAndStaysUntouched) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not a property list", "{{{{"},
        {"root is a list", R"(<plist version="1.0"><array><string>b</string></array></plist>)"},
        {"Presets is text", R"(<plist version="1.0"><dict><key>Presets</key><string>b</string></dict></plist>)"},
        {"entries of the wrong types", R"(<plist version="1.0"><dict><key>Presets</key><array>
            <string>b</string>
            <dict><key>Name</key><integer>1</integer><key>Priority</key><integer>-5</integer></dict>
            <dict><key>Name</key><string>b</string><key>Priority</key><array/></dict>
          </array></dict></plist>)"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const fs::path dir = root / "cases" / what;
        writePreset(dir, "a");
        writePreset(dir, "b");
        writeText(dir / "PresetsInfo.plist", text);
        auto g = QVPresetGroup::withPath(dir.string());
        ASSERT_TRUE(g);
        EXPECT_EQ(names(*g), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(readText(dir / "PresetsInfo.plist"), text);
    }
}

TEST_F(PresetGroupTest, RescanKeepsUnchangedObjectsAndTakesNestedFiles) {
    const fs::path dir = root / "User Presets";
    writePreset(dir, "Top", 1);
    writePreset(dir / "Nested", "Inner", 2);
    writeText(dir / "Broken.vxk2", "not an archive");
    writeText(dir / "Upper.VXK2", "other extension");
    auto g = QVPresetGroup::withPath(dir.string());
    ASSERT_TRUE(g);
    EXPECT_EQ(names(*g), (std::vector<std::string>{"Inner", "Top"}));
    EXPECT_TRUE(fs::exists(dir / "Broken.vxk2"));

    auto top = g->presets()[1];
    top->setAmount(40);
    g->reloadData();
    EXPECT_EQ(g->presets()[1], top);
    EXPECT_EQ(top->amount(), 40);

    // Changed contents make a new object.
    writePreset(dir, "Top", 7);
    g->reloadData();
    EXPECT_NE(g->presets()[1], top);

    // Removing a nested preset keeps its file, so it comes back; a top-level one is deleted.
    auto inner = g->presets()[0];
    g->removePreset(inner);
    EXPECT_TRUE(inner->deleted());
    EXPECT_EQ(names(*g), (std::vector<std::string>{"Top"}));
    EXPECT_TRUE(fs::exists(dir / "Nested" / "Inner.vxk2"));
    g->removePreset(g->presets()[0]);
    EXPECT_FALSE(fs::exists(dir / "Top.vxk2"));
    g->reloadData();
    EXPECT_EQ(names(*g), (std::vector<std::string>{"Inner"}));
}

// A save of a preset writes a hidden partial file first; one a killed save left (whole, or the
// file of a save still under way) is no preset of the group, in the folder or below it.
TEST_F(PresetGroupTest, PartialFilesOfSavesAreNotListed) {
    const fs::path dir = root / "User Presets";
    writePreset(dir, "Real");
    writePreset(dir / "Nested", "Inner");
    const std::string bytes = readText(dir / "Real.vxk2");
    for (const fs::path& partial : {dir / ".qv138e9a71-cqPVuZ.vxk2", dir / ".Real.saving-a1B2c3.vxk2",
                                    dir / "Nested" / ".qv0123abcd-A1b2C3.vxk2"})
        writeText(partial, bytes);
    auto g = QVPresetGroup::withPath(dir.string());
    ASSERT_TRUE(g);
    EXPECT_EQ(names(*g), (std::vector<std::string>{"Inner", "Real"}));
}

// Saving a preset takes what killed saves left in its folder (of that preset, and of one never
// saved again) and nothing of a person's files named alike, whatever their extension.
TEST_F(PresetGroupTest, APresetSaveTakesTheLeftoversOfKilledSavesAndNoPersonsFile) {
    using namespace killedwrites;
    const fs::path dir = root / "User Presets";
    writePreset(dir, "Glow");
    auto g = QVPresetGroup::withPath(dir.string());
    ASSERT_TRUE(g);
    const std::string ofNew = leftoverOf(dir / "Glow 2.vxk2"), ofGone = leftoverOf(dir / "Gone.vxk2");
    const std::vector<std::string> persons = lookAlikeNames(ofNew);
    putLookAlikes(dir, persons);
    ASSERT_TRUE(g->createPresetWithName("Glow", paramMap({{"G", "E", "K", 4}})));
    std::set<std::string> expected(persons.begin(), persons.end());
    expected.insert({"Glow.vxk2", "Glow 2.vxk2"});
    EXPECT_EQ(testfiles::names(dir), expected);
    expectLookAlikesKept(dir, persons);
    g->reloadData();
    const std::vector<std::string> listed = names(*g);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"Glow", "Glow 2"}));
    EXPECT_EQ(listed.size(), 2u);
}

TEST_F(PresetGroupTest, RemovalTakesOutEqualPresetsOnly) {
    const fs::path dir = root / "g";
    writePreset(dir, "Same", 10);
    auto g = QVPresetGroup::withPath(dir.string());
    // A preset with the same name whose parameter hash collides but whose contents differ.
    QVPresetParameterMap other;
    other["G"]["E_K"] = param("E", "K", 0, 10);
    auto outsider = QVPreset::withName("Same");
    outsider->setParameters(other);
    EXPECT_EQ(outsider->hash(), g->presets()[0]->hash());
    g->removePreset(outsider);
    EXPECT_EQ(g->presets().size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "Same.vxk2"));
}

TEST_F(PresetGroupTest, CreationNamesAndFailures) {
    const fs::path dir = root / "User Presets";
    writePreset(dir, "Glow");
    auto g = QVPresetGroup::withPath(dir.string());
    auto made = g->createPresetWithName("Glow", paramMap({{"G", "E", "K", 4}}));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), "Glow 2");
    EXPECT_TRUE(fs::exists(dir / "Glow 2.vxk2"));

    for (const std::string& bad : std::vector<std::string>{"x/y", "  ", ".h"}) {
        QVError error;
        EXPECT_FALSE(g->createPresetWithName(bad, std::nullopt, &error)) << bad;
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    EXPECT_EQ(g->presets().size(), 2u);

    // A new folder with missing parents gives an empty group; a file at the path gives none.
    auto fresh = QVPresetGroup::withPath((root / "a" / "b" / "New").string());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->presets().empty());
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "New"));
    writeText(root / "plain", "x");
    std::string error;
    EXPECT_FALSE(QVPresetGroup::withPath((root / "plain").string(), &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
