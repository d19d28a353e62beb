/*
 * Runs QVPluginProcessor::applyHostPreset with the arguments a host passes in plug-in mode and
 * checks the values it leaves on the document's layer. The fixture writes the built-in presets to
 * disk, opens a QVPresetManager over them and looks up the ID of "Painterly", so a test can pass a
 * name and an ID that belong together. One test follows a request that succeeds. The other goes
 * through requests that must fail, each with its exact message and with the layer's values as they
 * were.
 */
#include <gtest/gtest.h>

#include "DocumentTestUtil.h"
#include "document/QVDocument.h"
#include "document/QVPluginProcessor.h"
#include "presets/QVBuiltInPresets.h"
#include "presets/QVPresetManager.h"
#include "services/QVSPluginModeManager.h"

namespace {

class HostPresetTest : public DocumentQueuesTest {
protected:
    void SetUp() override {
        // The base goes first: the preset folders below are built from its dir.
        DocumentQueuesTest::SetUp();
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        std::string error;
        // The built-in presets have to be on disk before the manager is given their folder.
        ASSERT_TRUE(QVBuiltInPresets::write(dir->path() / "builtin", &error)) << error;
        library = std::make_unique<QVPresetManager>(QVPresetManager::Folders{
            dir->path() / "builtin", dir->path() / "user", dir->path() / "denoise"});
        // The ID is found by name among all presets. If none is called "Painterly" it stays empty,
        // and the assertion below stops the test there.
        for (const auto& p : library->presetsForGroupIndex(library->allPresetsGroupIndex()))
            if (p->name() == "Painterly") painterlyID = p->presetID();
        ASSERT_FALSE(painterlyID.empty());
    }
    void TearDown() override {
        // The manager goes before the base is torn down, since its folders lie in the base's dir.
        library.reset();
        DocumentQueuesTest::TearDown();
    }
    // Returns the first parameter with this identifier. A wrong identifier fails the test and
    // gives NAN, which equals no number, so a comparison with it cannot pass by chance.
    static float value(const QVLayer::Ref& layer, const std::string& identifier) {
        for (const auto& group : layer->groups())
            for (const auto& p : group->parameters())
                if (p->identifier() == identifier) return p->value();
        ADD_FAILURE() << "no parameter " << identifier;
        return NAN;
    }
    // An identifier that matches nothing is ignored without a word; the test notices because it
    // later reads the same identifier through value().
    static void set(const QVLayer::Ref& layer, const std::string& identifier, float v) {
        for (const auto& group : layer->groups())
            for (const auto& p : group->parameters())
                if (p->identifier() == identifier) p->setValue(v);
    }
    std::unique_ptr<QVPresetManager> library;
    std::string painterlyID;
};

TEST_F(HostPresetTest, TheNamedPresetSetsTheOnlyLayer) {
    auto doc = QVDocument::make();
    auto layer = doc->layerController()->layers().front();
    // A presettable value the preset does not name goes back to its default.
    set(layer, "QVNewHDRCompressionShadowsEffect_Shadows", 55);
    QVSPluginModeManager manager(
        {"in.jpg", "-QVPluginMode", "-QVHideWindow", "-QVPresetName", "Painterly", "-QVPresetID", painterlyID});
    std::string error;
    ASSERT_TRUE(QVPluginProcessor::applyHostPreset(*doc, manager, *library, &error)) << error;
    // The values of the built-in "Painterly" definition.
    EXPECT_FLOAT_EQ(value(layer, "QVNewHDRCompressionEffect_Compression"), 70);
    EXPECT_FLOAT_EQ(value(layer, "QVNewHDRCompressionStructureEffect_Structure"), 60);
    EXPECT_FLOAT_EQ(value(layer, "QVContrastEffect_Contrast"), -20);
    EXPECT_FLOAT_EQ(value(layer, "QVNewHDRCompressionShadowsEffect_Shadows"), 0);
}

TEST_F(HostPresetTest, WhatCannotBeAppliedIsReportedAndChangesNothing) {
    // Each row spoils one thing in a request that would otherwise work. "Grit" comes with the ID
    // of "Painterly", so a known ID is not enough when the name differs.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool twoLayers;
        std::string message;
    } cases[] = {
        {"no name", {"-QVPresetID", painterlyID}, false, "Error: Preset name does not specified."},
        {"no id", {"-QVPresetName", "Painterly"}, false, "Error: Preset id does not specified."},
        {"unknown", {"-QVPresetName", "Painterly", "-QVPresetID", "0123"}, false,
         "Error: Could not find preset with name Painterly."},
        {"name of another preset", {"-QVPresetName", "Grit", "-QVPresetID", painterlyID}, false,
         "Error: Could not find preset with name Grit."},
        {"two layers", {"-QVPresetName", "Painterly", "-QVPresetID", painterlyID}, true,
         "Error: number of layers at this state should be 1."},
    };
    for (const auto& c : cases) {
        auto doc = QVDocument::make();
        auto controller = doc->layerController();
        controller->setImage(rampImage(32, 24));
        flushProcessing();
        auto layer = controller->layers().front();
        if (c.twoLayers) {
            ASSERT_TRUE(controller->addLayerAboveLayer(layer)) << c.name;
        }
        drain();
        std::vector<std::string> args{"in.jpg", "-QVPluginMode", "-QVHideWindow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const float compression = value(layer, "QVNewHDRCompressionEffect_Compression");
        // "Painterly" sets 70, so a layer already at 70 could not show whether the preset was
        // applied.
        ASSERT_NE(compression, 70) << c.name;
        std::string error;
        EXPECT_FALSE(QVPluginProcessor::applyHostPreset(*doc, QVSPluginModeManager(args), *library, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_FLOAT_EQ(value(layer, "QVNewHDRCompressionEffect_Compression"), compression) << c.name;
        // "Painterly" would make this -20; 0 shows that no part of it was applied.
        EXPECT_FLOAT_EQ(value(layer, "QVContrastEffect_Contrast"), 0) << c.name;
    }
}

}  // namespace
