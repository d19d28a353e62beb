// The main menu's validation as a table over the window's state, and the titles of the menus
// built at run time.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "layers/QVLayer.h"
#include "ui/shell/QVMenuValidation.h"

namespace {

// A second layer is active and nothing special is going on.
QVMenuState editing() {
    // Flags not set here keep the defaults of QVMenuState, and the table leans on them. The
    // unchanged state must leave `doUndo:` disabled, for example, so `canUndo` has to start out
    // false. A changed default in the struct can therefore break rows that never mention that
    // flag.
    QVMenuState s;
    s.hasActiveLayer = true;
    // This flag and `activeLayerAtIndex0` are set apart because the rules read them apart: a
    // `duplicateLayer:` row flips the first, a `useOriginalSource:` row the second.
    s.firstLayer = false;
    s.activeLayerAtIndex0 = false;
    s.navigatorButtonEnabled = true;
    s.detailedCompareButtonEnabled = true;
    s.canAddLayer = true;
    // The lookup answers by application identifier, and these two are the ones it knows. That is
    // why two of the export rows expect an enabled item under the unchanged state while the export
    // rows for other programs expect a disabled one. A row further down sets the function to null,
    // which has to count as nothing installed.
    s.installed = [](const std::string& id) { return id == "com.adobe.Photoshop" || id == "com.adobe.Lightroom4"; };
    return s;
}

// To cover a new rule, add a row with the one change that matters. It is applied to a fresh
// `editing()` state, so the row need not spell out the rest.
TEST(MenuValidation, Table) {
    using Change = std::function<void(QVMenuState&)>;
    // `tag` tells apart items that share an action, such as the blend modes. `checked` has three
    // values: empty means that the validation gives no check state for the item, which is a
    // different answer from false, an item that is shown unchecked.
    struct Row {
        const char* action;
        std::int64_t tag;
        Change change;
        bool enabled;
        std::optional<bool> checked;
    };
    // A row without a change needs this callable that does nothing, because the loop calls
    // `change` unconditionally and an empty std::function would throw.
    const Change none = [](QVMenuState&) {};
    const Change cropping = [](QVMenuState& s) { s.cropping = true; };
    const Change gradient = [](QVMenuState& s) { s.gradient = true; };
    const Change firstLayer = [](QVMenuState& s) { s.firstLayer = true; };
    // Scale mode 1 is chosen so that the tags can be told apart: of the rows with tags 1, 0 and -1
    // under this change, the one with tag 1 expects the check mark.
    const Change textured = [](QVMenuState& s) {
        s.hasTexture = true;
        s.textureScaleMode = 1;
    };
    // Rows that set two flags pin down which one wins: `canUndo` with `maskDrawing` gives a
    // disabled `doUndo:`. Enabled and checked are judged separately, so `selectBlendMode:` with
    // tag 0 on the first layer is disabled and still checked.
    const Row rows[] = {
        {"exportToPhotoshop:", 0, none, true, {}},
        {"exportToiPhoto:", 0, none, false, {}},
        {"exportToAperture:", 0, none, false, {}},
        {"exportToPhotoshopElements:", 0, none, false, {}},
        {"exportToLightroom:", 0, none, true, {}},  // an older version is enough
        {"exportToLightroom:", 0, [](QVMenuState& s) { s.installed = nullptr; }, false, {}},
        {"exportToSmugMug:", 0, none, false, {}},  // no account in the settings
        {"exportToSmugMug:", 0, [](QVMenuState& s) { s.uploadServiceConfigured = true; }, true, {}},
        {"zoomIn:", 0, none, true, {}},
        {"zoomOut:", 0, gradient, false, {}},
        {"fitToScreen:", 0, cropping, false, {}},
        {"showNavigator:", 0, [](QVMenuState& s) { s.navigatorButtonEnabled = false; }, false, {}},
        {"increaseBrushSize:", 0, none, false, {}},  // the brush bar is hidden
        {"increaseBrushSize:", 0, [](QVMenuState& s) { s.brushBarVisible = true; }, true, {}},
        {"decreaseBrushSoftness:", 0, [](QVMenuState& s) { s.brushBarVisible = s.gradient = true; }, false, {}},
        {"invertMaskAction:", 0, none, true, {}},
        {"fillLuminanceAction:", 0, gradient, false, {}},
        {"copyLayerMask:", 0, cropping, false, {}},
        {"selectTextureAction:", 0, none, true, false},
        {"selectTextureAction:", 0, textured, true, true},
        {"selectTextureAction:", 0, firstLayer, false, false},
        {"selectLayerTextureScaleMode:", 1, textured, true, true},
        {"selectLayerTextureScaleMode:", 0, textured, true, false},
        {"selectLayerTextureScaleMode:", -1, textured, true, false},
        {"selectLayerTextureScaleMode:", 1, none, false, false},
        {"showMaskAction:", 0, gradient, true, {}},
        {"showMaskAction:", 0, cropping, false, {}},
        {"toggleDetailedCompare:", 0, [](QVMenuState& s) { s.detailedCompareButtonEnabled = false; }, false, {}},
        {"doUndo:", 0, [](QVMenuState& s) { s.canUndo = true; }, true, {}},
        {"doUndo:", 0, none, false, {}},
        {"doUndo:", 0, [](QVMenuState& s) { s.canUndo = s.maskDrawing = true; }, false, {}},
        {"doRedo:", 0, [](QVMenuState& s) { s.canRedo = s.specialState = true; }, false, {}},
        {"doRedo:", 0, [](QVMenuState& s) { s.canRedo = true; }, true, {}},
        {"pasteLayerMask:", 0, [](QVMenuState& s) { s.canPasteMask = true; }, true, {}},
        {"pasteLayerMask:", 0, [](QVMenuState& s) { s.canPasteMask = s.gradient = true; }, false, {}},
        {"togglePasteLayerSettings:", 0, none, false, {}},
        {"togglePasteLayerSettings:", 0, [](QVMenuState& s) { s.canPasteParameters = s.cropping = true; }, true, {}},
        {"toggleSingleViewMode:", 0, [](QVMenuState& s) { s.singleViewMode = s.cropping = true; }, true, true},
        {"toggleStyles:", 0, [](QVMenuState& s) { s.stylesVisible = true; }, true, true},
        {"toggleStyles:", 0, cropping, false, false},
        {"duplicateLayer:", 0, none, true, {}},
        {"duplicateLayer:", 0, firstLayer, false, {}},
        {"duplicateLayer:", 0, [](QVMenuState& s) { s.canAddLayer = false; }, false, {}},
        {"duplicateLayer:", 0, gradient, false, {}},
        {"useOriginalSource:", 0, none, true, false},
        {"useOriginalSource:", 0, [](QVMenuState& s) { s.originalSourceIndex = QVOriginalSourceOriginalImage; }, true,
         true},
        {"useOriginalSource:", 0, [](QVMenuState& s) { s.activeLayerAtIndex0 = true; }, false, false},
        {"menuItemBlendPressed:", 0, firstLayer, false, {}},
        {"menuItemSourceImagePressed:", 0, none, true, {}},
        {"selectBlendMode:", 3, [](QVMenuState& s) { s.blendMode = 3; }, true, true},
        {"selectBlendMode:", 2, [](QVMenuState& s) { s.blendMode = 3; }, true, false},
        {"selectBlendMode:", 0, firstLayer, false, true},
        {"sourceChanged:", 1, [](QVMenuState& s) { s.originalSourceIndex = 1; }, true, true},
        {"sourceChanged:", -1, none, true, true},
        {"sourceChanged:", -1, textured, true, false},
        {"sourceChanged:", -1, firstLayer, false, true},
        {"onShowColorTemperature:", 0, gradient, true, {}},
        {"onShowColorTemperature:", 0, cropping, false, {}},
        {"openIn:", 0, gradient, false, {}},
        {"shareTo:", 0, cropping, false, {}},
        {"toggleCopyLayerSettings:", 0, none, true, {}},
        {"showClipping:", 0, gradient, false, {}},
        {"onCropButton:", 0, cropping, true, {}},
        {"onCropButton:", 0, [](QVMenuState& s) { s.controllerPluginMode = true; }, false, {}},
        {"export:", 0, none, true, {}},
        {"export:", 0, cropping, false, {}},
        {"export:", 0, gradient, false, {}},
        {"rotateLeft:", 0, [](QVMenuState& s) { s.cropping = s.gradient = true; }, true, {}},
    };
    for (const Row& r : rows) {
        // The state is built anew inside the loop because the changes only set flags and none puts
        // them back. With a shared state, a cropping row would affect the rows after it.
        QVMenuState s = editing();
        r.change(s);
        // The last member of the item says whether it belongs to the File menu. It is false for
        // the whole table, and the plugin mode test below passes true.
        const QVMenuValidation v = QVValidateMenuItem({r.action, r.tag, false}, s);
        EXPECT_EQ(v.enabled, r.enabled) << r.action << " tag " << r.tag;
        // This compares two optionals, so a row with `{}` fails if the validation answers false
        // instead of leaving the check state empty.
        EXPECT_EQ(v.checked, r.checked) << r.action << " tag " << r.tag;
    }
}

TEST(MenuValidation, PluginModeLeavesFourFileItems) {
    QVMenuState s = editing();
    s.frameworkPluginMode = true;
    s.cropping = true;  // no further rule applies to File items
    // The table expects `export:` and `shareTo:` to be disabled while cropping. Here both must be
    // enabled with cropping on, which shows that the plugin mode rule decides before the table's
    // rules are reached.
    for (const char* a : {"export:", "showPresetsFolder:", "shareTo:", "revertDocument:"})
        EXPECT_TRUE(QVValidateMenuItem({a, 0, true}, s).enabled) << a;
    for (const char* a : {"saveDocument:", "showCurrentFile:", "exportToPhotoshop:", "openDocument:"})
        EXPECT_FALSE(QVValidateMenuItem({a, 0, true}, s).enabled) << a;
    // Outside the File menu the table decides as usual.
    EXPECT_FALSE(QVValidateMenuItem({"export:", 0, false}, s).enabled);
    // Rotating is allowed while cropping, as the last row of the table has it, so plugin mode must
    // not disable it outside the File menu either.
    EXPECT_TRUE(QVValidateMenuItem({"rotateLeft:", 0, false}, s).enabled);
}

TEST(MenuValidation, SourceImageMenuNamesTheFramesWithTheirExposure) {
    // The values mix reals, an integer and a string on purpose: both number types have to be
    // formatted, and the string must be passed over without shifting the values of the other
    // frames.
    qv::PropArray ev{qv::PlistValue::real(-2.0), qv::PlistValue::integer(0), qv::PlistValue::real(2.0),
                     qv::PlistValue::string("?")};
    // Five frames, four values (one not a number): the last two are named alone.
    const auto entries = QVSourceImageMenuEntries(5, ev);
    // Four fixed entries, separators included, come before the five frames, so 4 + 5 = 9. This is
    // an ASSERT because the lines below index up to entry 8.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0], (QVMenuEntry{"Previous Layer", QVOriginalSourceNone, "sourceChanged:"}));
    EXPECT_TRUE(entries[1].separator());
    EXPECT_EQ(entries[2].title, "Custom Texture...");
    EXPECT_EQ(entries[2].action, "selectTextureAction:");
    EXPECT_TRUE(entries[3].separator());
    // The expected text shows the format: one decimal and a sign even for zero, so the integer 0
    // reads "+0.0". The frame's name is taken from QVLayer, so its wording is not tested here.
    const std::string titles[] = {QVLayer::frameStringWithSourceIndex(0) + " (EV -2.0)",
                                  QVLayer::frameStringWithSourceIndex(1) + " (EV +0.0)",
                                  QVLayer::frameStringWithSourceIndex(2) + " (EV +2.0)",
                                  QVLayer::frameStringWithSourceIndex(3), QVLayer::frameStringWithSourceIndex(4)};
    // Frame i sits at entry 4 + i but its tag is i, the source index counted from 0. Frame 2 is
    // thus entry 6 with tag 2.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[std::size_t(4 + i)].title, titles[i]);
        EXPECT_EQ(entries[std::size_t(4 + i)].tag, i);
    }
    EXPECT_EQ(QVSourceFrameTitle(0, {qv::PlistValue::real(-0.74)}), QVLayer::frameStringWithSourceIndex(0) + " (EV -0.7)");
    // A negative index has no place in the exposure list, so the title must fall back to the bare
    // name and not read outside the array.
    EXPECT_EQ(QVSourceFrameTitle(-3, ev), QVLayer::frameStringWithSourceIndex(-3));
    // An image without frames: only Previous Layer and Custom Texture...
    EXPECT_EQ(QVSourceImageMenuEntries(0, {}).size(), 4u);
}

TEST(MenuValidation, BlendAndTextureMappingMenus) {
    const auto blend = QVBlendMenuEntries();
    const char* names[] = {"Normal", "Soft Light", "Hard Light", "Overlay", "Multiply", "Screen", "Luminosity", "Color"};
    ASSERT_EQ(blend.size(), 8u);
    // The position in the menu doubles as the tag, and the tag is the blend mode that
    // `selectBlendMode:` compares with the state. "Overlay" is entry 3 and stands for mode 3, so
    // reordering the names would change which mode an item selects.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(blend[std::size_t(i)], (QVMenuEntry{names[i], i, "selectBlendMode:"}));
    const auto mapping = QVTextureMappingMenuEntries();
    // The tags checked below are the values that `selectLayerTextureScaleMode:` compares with
    // `textureScaleMode` in the table.
    ASSERT_EQ(mapping.size(), 2u);
    EXPECT_EQ(mapping[0].tag, 0);  // keeps the texture's proportions
    EXPECT_EQ(mapping[1].tag, 1);  // stretches it
}

TEST(MenuValidation, EditionNameInTitles) {
    // The rows cover the ways a replacement can go wrong: a title that already carries the longer
    // name must not gain a second "Pro", a name that occurs twice is replaced in both places, and
    // a title without the name, or an empty one, comes back unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"About Orvane HDR", "About Orvane HDR Pro"},
        {"Hide Orvane HDR Pro", "Hide Orvane HDR Pro"},
        {"Orvane HDR and Orvane HDR", "Orvane HDR Pro and Orvane HDR Pro"},
        {"Preferences...", "Preferences..."},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(QVProTitle(in), out) << in;
}

}  // namespace
