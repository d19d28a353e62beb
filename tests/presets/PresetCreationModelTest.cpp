/*
 * Drives the model behind a name prompt: text goes in through setText, and confirm either returns
 * the trimmed name or returns nothing and raises the error state. The caller's canAdd callback
 * decides whether a name is free, while the general name rules are checked apart from it. The
 * statistics counters are shared by the process, so the test that reads them resets them first.
 */
#include <gtest/gtest.h>

#include <set>

#include "presets/QVPresetCreationModel.h"
#include "presets/QVPresetName.h"
#include "services/QVStatistics.h"

namespace {

TEST(PresetCreationModel, TrimsSpacesOnlyAndRefusesTakenOrUnsafeNames) {
    const std::set<std::string> taken = {"vivid", "untitled"};
    // The taken set holds lower-case names, so "Vivid" is folded to "vivid" before the lookup; the
    // cast keeps tolower defined for bytes above 127.
    auto canAdd = [&](const std::string& n) {
        std::string lower;
        for (char c : n) lower += char(std::tolower(static_cast<unsigned char>(c)));
        return !taken.count(lower);
    };
    struct Case {
        std::string typed;
        std::optional<std::string> accepted;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"  Golden Hour  ", "Golden Hour", ""},
        {"\tTabbed\t", "\tTabbed\t", ""},
        {"Vivid", std::nullopt, "This name is already taken"},
        {" VIVID ", std::nullopt, "This name is already taken"},
        {"Untitled", std::nullopt, "This name is already taken"},
        {"   ", std::nullopt, "A preset name cannot be empty."},
        {"a/b", std::nullopt, "A preset name cannot contain \"/\"."},
        {".config", std::nullopt, "A preset name cannot start with \".\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QVPresetCreationModel model("Enter new preset name", "Untitled", "Create New Preset", canAdd);
        EXPECT_TRUE(model.okEnabled());
        model.setText(c.typed);
        // Three spaces still leave OK enabled; only confirm finds that nothing remains after
        // trimming.
        EXPECT_TRUE(model.okEnabled());
        EXPECT_EQ(model.confirm(), c.accepted);
        EXPECT_EQ(model.errorVisible(), !c.accepted);
        EXPECT_EQ(model.selectAllRequested(), !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(model.errorMessage(), c.message);
        }
    }
    QVPresetCreationModel empty("Rename preset", "", "Rename", canAdd);
    EXPECT_FALSE(empty.okEnabled());
    EXPECT_EQ(empty.cancelButtonTitle(), "Cancel");
}

TEST(PresetCreationModel, OnlyAnAcceptedNameCountsAsCreatingAnOwnPreset) {
    QVStatistics::reset();
    QVPresetCreationModel model("Rename preset", "Vivid", "Rename", [](const std::string& n) { return n != "Vivid"; });
    EXPECT_FALSE(model.confirm());
    EXPECT_EQ(QVStatistics::count("createOwnPreset"), 0);
    model.setText(" Vivid 2 ");
    EXPECT_EQ(model.confirm(), "Vivid 2");
    EXPECT_EQ(QVStatistics::count("createOwnPreset"), 1);
    // Leaves the counters at zero for whichever test runs next in this process.
    QVStatistics::reset();
}

TEST(PresetCreationModel, LongNamesAreRefusedBeforeTheyReachTheFileSystem) {
    // A result means refusal: 241 bytes is one past the longest accepted length.
    EXPECT_TRUE(QVPresetName::validationError(std::string(241, 'a')));
    EXPECT_FALSE(QVPresetName::validationError(std::string(240, 'a')));
    EXPECT_EQ(QVPresetName::trimmed("  a b  "), "a b");
}

}  // namespace
