/*
 * Checks how the texture catalogue reads its folder and its defaults, and how it hands on a
 * picture the user picks. Most tests lay out files under resources and then call useCatalogue; the
 * one for a missing folder builds the manager directly. Folder contents are compared with both
 * views the catalogue offers, the lists by category and the map by identifier. The defaults are
 * observed through the blend mode of a new texture.
 */
#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

class TexturesCatalogueTest : public ScratchFixture {};

TEST_F(TexturesCatalogueTest, CategoriesNestedFilesAndDuplicates) {
    const fs::path t = resources / "QuandrelTextures";
    writeGrey(t / "Grain" / "fine.png");
    writeGrey(t / "Grain" / "deep" / "deeper" / "nested.jpg");
    writeGrey(t / "Paper" / "fine.tif");  // same identifier as Grain/fine.png
    writeText(t / "Paper" / "readme.txt", "not a texture");
    writeGrey(t / "Paper" / ".qv0123abcd-A1b2C3.tif");  // a write's partial file
    writeGrey(t / "loose.png");  // files in the root belong to no category
    auto catalogue = useCatalogue();

    // The capture starts after useCatalogue and still sees the warning, because the duplicate is
    // reported when the map is first asked for.
    testing::internal::CaptureStderr();
    // Lowered to let the warning through to stderr, and raised to Error again once the map is
    // built.
    qv::setLogLevel(qv::LogLevel::Warning);
    const auto& map = catalogue->textureIDtoTextureMap();
    qv::setLogLevel(qv::LogLevel::Error);
    const std::string log = testing::internal::GetCapturedStderr();

    const auto& all = catalogue->allTextures();
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(all.at("Grain").size(), 2u);
    // Each folder is walked in name order, entering "deep" before "fine.png".
    EXPECT_EQ(all.at("Grain")[0]->textureID(), "nested");
    EXPECT_EQ(all.at("Grain")[1]->textureID(), "fine");
    // Only fine.tif counts: the text file and the hidden partial file are passed over.
    EXPECT_EQ(all.at("Paper").size(), 1u);
    // Three textures are listed, but two of them share the identifier "fine", which leaves
    // "nested" and "fine".
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.count("loose"));
    // The category is the top folder, however deep the file lies, while the path keeps every
    // level.
    EXPECT_EQ(catalogue->pathForTextureWithID("nested"), (t / "Grain" / "deep" / "deeper" / "nested.jpg").string());
    EXPECT_EQ(catalogue->pathForTextureWithID(std::nullopt), std::nullopt);
    EXPECT_EQ(catalogue->pathForTextureWithID("readme"), std::nullopt);
    // One warning for the one duplicate; the later category wins.
    std::size_t warnings = 0;
    // Searching again from at + 1 steps past the match just counted, so the loop ends after the
    // last one.
    for (std::size_t at = log.find("Warning: Duplicate textures"); at != std::string::npos;
         at = log.find("Warning: Duplicate textures", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(catalogue->pathForTextureWithID("fine"), (t / "Paper" / "fine.tif").string());

    // Compares pointers: each call must return the same object, not an equal one.
    EXPECT_EQ(catalogue->defaultTexture(), catalogue->defaultTexture());
    EXPECT_EQ(catalogue->defaultTexture()->textureID(), std::nullopt);
}

TEST_F(TexturesCatalogueTest, MissingFolderGivesAnEmptyCatalogue) {
    auto catalogue = std::make_shared<QVTexturesManager>(root / "nowhere");
    EXPECT_TRUE(catalogue->allTextures().empty());
    EXPECT_EQ(catalogue->pathForTextureWithID("fine"), std::nullopt);
    EXPECT_FALSE(catalogue->defaultTexturesParams());
}

TEST_F(TexturesCatalogueTest, UnusableDefaultsAreIgnoredAndLeftAsTheyAre) {
    // The first text starts with a NUL byte, so its length of 9 is given explicitly. The numeric 5
    // is the value that the name Screen stands for, yet only the name is accepted.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not a property list", std::string("\x00\x01garbage", 9)},
        {"root is a list", R"(<plist version="1.0"><array><string>Screen</string></array></plist>)"},
        {"entry is text", R"(<plist version="1.0"><dict><key>fine</key><string>Screen</string></dict></plist>)"},
        {"mode is a number",
         R"(<plist version="1.0"><dict><key>fine</key><dict><key>DefaultBlendMode</key><integer>5</integer></dict></dict></plist>)"},
        {"deep nesting", [] {
             // Well-formed apart from its depth: 4000 lists, each inside the one before, which
             // must neither be used nor bring the reader down.
             std::string s = "<plist version=\"1.0\">";
             for (int i = 0; i < 4000; ++i) s += "<array>";
             for (int i = 0; i < 4000; ++i) s += "</array>";
             return s + "</plist>";
         }()},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const fs::path file = resources / "DefaultTextureParameters.plist";
        writeText(file, text);
        // A new catalogue for each text, so that no defaults carry over from the case before.
        auto catalogue = useCatalogue();
        EXPECT_EQ(QVTexture::textureWithID("fine", std::nullopt)->blendMode(), 0u);
        // An unusable file must stay byte for byte as it was, neither rewritten nor removed.
        EXPECT_EQ(readText(file), text);
    }
}

TEST_F(TexturesCatalogueTest, PickerHandsOnATextureOrNothing) {
    auto catalogue = useCatalogue();
    std::vector<std::string> offered;
    std::optional<std::string> answer;
    // This panel notes the types it is offered and answers at once with the current value of
    // answer, which is read at each call.
    QVTexturesManager::setOpenPanel([&](const std::vector<std::string>& types, auto done) {
        offered = types;
        done(answer);
    });
    int calls = 0;
    QVTexture::Ref got;
    auto handler = [&](QVTexture::Ref t) {
        ++calls;
        got = t;
    };
    // With no answer, as when the user cancels, the handler is not called at all.
    catalogue->loadTextureWithCompletionHandler(handler);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(offered.size(), 18u);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "EXR"), offered.end());
    answer = "/photos/linen.JPG";
    catalogue->loadTextureWithCompletionHandler(handler);
    ASSERT_EQ(calls, 1);
    // The test never creates this picture, so the texture is handed on without the file having to
    // exist. The identifier keeps the extension and its capitals.
    EXPECT_EQ(got->textureID(), "linen.JPG");
    EXPECT_EQ(got->texturePath(), "/photos/linen.JPG");
}

}  // namespace
