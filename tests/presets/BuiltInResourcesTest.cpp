/*
 * Holds the shipped presets and textures to the definitions in the code. Presets are written
 * afresh into a scratch folder and compared byte by byte with the source tree, while textures are
 * generated in memory and compared with the decoded pictures. When regenerating, both tests first
 * overwrite the source tree and then make the same comparison, so the run also checks what it
 * wrote. Another test reads the shipped folders through the preset library to check order and
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "layergroups/QVLayerGroups.h"
#include "presets/QVBuiltInPresets.h"
#include "presets/QVPresetManager.h"
#include "presets/QVTextureGenerator.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

// The resources in the source tree. With ORVANE_REGENERATE_RESOURCES set, the tests first write
// them there (after a change to the definitions or to the groups' parameters).
const fs::path kShare = ORVANE_SOURCE_SHARE_DIR;

// Being set is enough: an empty value or "0" turns it on as well.
bool regenerate() { return std::getenv("ORVANE_REGENERATE_RESOURCES") != nullptr; }

class BuiltInResourcesTest : public PresetFixture {
protected:
    void SetUp() override {
        PresetFixture::SetUp();
        // The definitions name groups such as "QVToneGroup", so the classes are registered before
        // any test turns definitions into parameters.
        QVRegisterLayerGroupClasses();
    }
};

TEST_F(BuiltInResourcesTest, ShippedPresetsAreTheAuthoredOnes) {
    std::string error;
    if (regenerate()) {
        ASSERT_TRUE(QVBuiltInPresets::write(kShare / "Presets", &error)) << error;
        ASSERT_TRUE(QVBuiltInPresets::writeDenoise(kShare / "Denoise Presets", &error)) << error;
    }
    ASSERT_TRUE(QVBuiltInPresets::write(root / "fresh" / "Presets", &error)) << error;
    ASSERT_TRUE(QVBuiltInPresets::writeDenoise(root / "fresh" / "Denoise Presets", &error)) << error;
    std::size_t files = 0;
    // Each fresh file is matched to the shipped one at the same relative path: fresh/Presets/x is
    // compared with Presets/x under the share folder.
    for (const auto& e : fs::recursive_directory_iterator(root / "fresh")) {
        if (!e.is_regular_file()) continue;
        ++files;
        const fs::path shipped = kShare / fs::relative(e.path(), root / "fresh");
        EXPECT_EQ(readBytes(shipped), readBytes(e.path())) << shipped << " differs; regenerate the resources";
    }
    // One order file per group and one for the denoise presets.
    EXPECT_EQ(files, QVBuiltInPresets::definitions().size() + 7 + QVBuiltInPresets::denoiseDefinitions().size() + 1);

    for (const auto& d : QVBuiltInPresets::definitions()) {
        auto params = QVBuiltInPresets::parametersFor(d, &error);
        ASSERT_TRUE(params) << d.name << ": " << error;
        // Two settings for the same parameter would fall into one map entry and make the count too
        // small, so equality shows that each setting has arrived as its own value.
        std::size_t n = 0;
        for (const auto& [group, map] : *params) n += map.size();
        EXPECT_EQ(n, d.settings.size()) << d.name;
    }
    // Group and parameter are real, as "Storm" uses the same pair with 40, so it is the value 500
    // that must be refused. The next case has a group that does not exist.
    QVBuiltInPresets::Definition bad{"Basic", "Bad", {{"QVToneGroup", "QVContrastEffect_Contrast", 500}}};
    EXPECT_FALSE(QVBuiltInPresets::parametersFor(bad, &error));
    bad.settings = {{"QVNoSuchGroup", "X_Y", 1}};
    EXPECT_FALSE(QVBuiltInPresets::parametersFor(bad, &error));
}

TEST_F(BuiltInResourcesTest, TheLibraryOffersTheShippedGroupsInTheFixedOrder) {
    // The user's folder lies in the scratch tree, so presets saved by whoever runs the tests
    // cannot mix in.
    QVPresetManager::Folders folders{kShare / "Presets", root / "user", kShare / "Denoise Presets"};
    qv::NotificationCenter center;
    QVPresetManager lib(folders, &center);
    const std::vector<std::string> groups = {"Basic",  "Architecture", "Landscape",         "Artistic",
                                             "Indoor", "Dramatic",     "Halvardine Presets"};
    // Asserted before the loop, so that the indexes below are valid on both sides.
    ASSERT_EQ(lib.defaultPresetGroups().size(), groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(lib.nameForPresetGroupIndex(i), groups[i]);
        // The definitions' own order, narrowed to one group, is the order the library has to give.
        std::vector<std::string> expected;
        for (const auto& d : QVBuiltInPresets::definitions())
            if (d.group == groups[i]) expected.push_back(d.name);
        std::vector<std::string> got;
        for (const auto& p : lib.presetsForGroupIndex(i)) got.push_back(p->name());
        EXPECT_EQ(got, expected);
    }
    std::vector<std::string> denoise;
    for (const auto& p : lib.denoisePresets()) denoise.push_back(p->name());
    EXPECT_EQ(denoise, (std::vector<std::string>{"Light", "Medium", "Strong"}));
    // A shipped preset applies real values: "Storm" raises contrast to 40.
    auto storm = lib.presetsForGroupIndex(5)[0]->parameters();
    // Index 5 is "Dramatic" in the list above, and "Storm" is its first preset.
    EXPECT_FLOAT_EQ((*storm)["QVToneGroup"]["QVContrastEffect_Contrast"]->value(), 40);
}

TEST_F(BuiltInResourcesTest, ShippedTexturesAreTheGeneratedOnes) {
    std::string error;
    if (regenerate()) {
        ASSERT_TRUE(QVTextureGenerator::write(kShare, &error)) << error;
    }
    auto catalogue = std::make_shared<QVTexturesManager>(kShare);
    QVTexturesManager::setDefaultManager(catalogue);
    std::size_t count = 0;
    for (const auto& [category, list] : catalogue->allTextures()) count += list.size();
    // Equal counts, together with finding every definition below, leave no room for a texture in
    // the catalogue that is not defined.
    EXPECT_EQ(count, QVTextureGenerator::definitions().size());
    for (const auto& d : QVTextureGenerator::definitions()) {
        SCOPED_TRACE(d.identifier);
        auto path = catalogue->pathForTextureWithID(d.identifier);
        ASSERT_TRUE(path);
        auto source = qv::ImageSource::createWithPath(*path);
        ASSERT_TRUE(source);
        auto shipped = source->createImage();
        // The same kind, side and seed must give the very bytes that were shipped, so the files
        // need a lossless format.
        auto made = QVTextureGenerator::generate(d.kind, QVTextureGenerator::kSide, d.seed);
        ASSERT_TRUE(shipped && made);
        // Shape comes first: with another width or number of components, the bytes compared below
        // would not belong to the same pixels.
        ASSERT_EQ(shipped->width, made->width);
        ASSERT_EQ(shipped->components(), 3u);
        EXPECT_EQ(std::memcmp(shipped->bytes(), made->bytes(), made->bytesPerRow * made->height), 0);
        EXPECT_EQ(QVTexture::textureWithID(d.identifier, *path)->blendMode(),
                  std::uint32_t(*QVTexturesManager::blendModeForName(d.blendMode)));
    }
}

TEST_F(BuiltInResourcesTest, GeneratedGrainHasTheIntendedLevelAndSpreadAndIsRepeatable) {
    // Two pictures share seed 5 and must be identical; the third differs in the seed alone and
    // must not be.
    auto a = QVTextureGenerator::generate(QVTextureGenerator::Kind::FineGrain, 128, 5);
    auto b = QVTextureGenerator::generate(QVTextureGenerator::Kind::FineGrain, 128, 5);
    auto c = QVTextureGenerator::generate(QVTextureGenerator::Kind::FineGrain, 128, 6);
    ASSERT_TRUE(a && b && c);
    const std::size_t bytes = a->bytesPerRow * a->height;
    EXPECT_EQ(std::memcmp(a->bytes(), b->bytes(), bytes), 0);
    EXPECT_NE(std::memcmp(a->bytes(), c->bytes(), bytes), 0);
    double m = 0, s = 0;
    const std::size_t n = 128 * 128;
    // Stepping by 3 reads the first component of each pixel; mean and spread are taken over all
    // 16384 of them.
    for (std::size_t i = 0; i < n; ++i) m += a->bytes()[i * 3];
    m /= double(n);
    for (std::size_t i = 0; i < n; ++i) s += (a->bytes()[i * 3] - m) * (a->bytes()[i * 3] - m);
    s = std::sqrt(s / double(n));
    // The mean should be near 127.5 and the standard deviation near 20.4, each within one 8-bit
    // level.
    EXPECT_NEAR(m, 0.5 * 255, 1.0);
    EXPECT_NEAR(s, 0.08 * 255, 1.0);
    // A side of zero gives no picture at all, not an empty one.
    EXPECT_FALSE(QVTextureGenerator::generate(QVTextureGenerator::Kind::Dust, 0, 1));
}

}  // namespace
