/*
 * Decides from a snapshot of the window's state whether a menu item is enabled and checked, and
 * builds the entries of the run-time submenus. ruleOf makes the decisions, and its first matching
 * rule wins: plug-in mode for the File menu, actions matched by name, commands whose own
 * specification has a main-menu rule, then the switch. When it has no rule, the item is enabled
 * and its check mark is left alone. The submenu builders return plain data, in which tag and
 * action together say what an entry does.
 */
#include "ui/shell/QVMenuValidation.h"

#include <cmath>
#include <cstdio>

#include "effects/QVEffectsSupport.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"
#include "layers/QVLayer.h"
#include "ui/controls/QVExposureValueText.h"
#include "ui/shell/QVCommands.h"

namespace {

std::string action(QVCommand command) { return QVCommandSpecOf(command).action; }

// An empty callback counts as nothing installed. Calling it would throw, and QVMenuValidationKnows
// passes a state without one.
bool installed(const QVMenuState& s, const std::string& id) { return s.installed && s.installed(id); }

}  // namespace

const std::vector<std::string>& QVLightroomBundleIDs() {
    static const std::vector<std::string> ids{"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"};
    return ids;
}

namespace {

// None: the action has no rule of its own (it is always allowed).
std::optional<QVMenuValidation> ruleOf(const QVMenuItemRef& item, const QVMenuState& s) {
    const std::string& a = item.action;
    const std::optional<QVCommand> command = QVCommandOfAction(a);
    using C = QVCommand;
    // Tested before all other rules, so in plug-in mode a File item is judged by its action alone:
    // Export stays enabled even while cropping.
    if (s.frameworkPluginMode && item.inFileMenu) return QVMenuValidation{QVPluginModeKeepsFileItem(a), std::nullopt};

    const bool free = !s.cropping && !s.gradient;  // neither cropping nor the gradient tool
    const bool layer = s.hasActiveLayer && !s.firstLayer;
    // The programs export goes to, by the names their items carry; no item of this menu carries them.
    if (a == "exportToiPhoto:") return QVMenuValidation{installed(s, "com.apple.iPhoto"), {}};
    if (a == "exportToAperture:") return QVMenuValidation{installed(s, "com.apple.Aperture"), {}};
    if (a == "exportToPhotoshop:") return QVMenuValidation{installed(s, "com.adobe.Photoshop"), {}};
    if (a == "exportToPhotoshopElements:") return QVMenuValidation{installed(s, "com.adobe.PhotoshopElements"), {}};
    if (a == "exportToLightroom:") {
        // One installed version is enough to enable the item.
        for (const auto& id : QVLightroomBundleIDs())
            if (installed(s, id)) return QVMenuValidation{true, {}};
        return QVMenuValidation{false, {}};
    }
    if (a == "shareTo:") return QVMenuValidation{free, {}};
    // The names above are compared as text before this test, so they get their answer even if they
    // belong to no command.
    if (!command) return std::nullopt;
    // A command with a main-menu rule in its specification is settled here and never reaches the
    // switch, so a case added below for it would have no effect.
    if (QVCommandSpecOf(*command).offer(QVCommandPlace::MainMenu).allowed) {
        QVLayerCommandState state;
        state.cropping = s.cropping;
        state.gradient = s.gradient;
        // True both for the bottom layer and for no active layer at all; hasLayer keeps the two
        // apart.
        state.firstLayer = !layer;
        state.canAddLayer = s.canAddLayer;
        state.canPasteMask = s.canPasteMask;
        state.canPasteSettings = s.canPasteParameters;
        state.hasLayer = s.hasActiveLayer;
        state.hasTexture = s.hasTexture;
        state.textureScaleMode = s.textureScaleMode;
        state.blendMode = s.blendMode;
        state.sourceIndex = s.originalSourceIndex;
        // The tag is passed for the check mark because the entries of a submenu can share one
        // action: the eight blend modes differ only by tag.
        return QVMenuValidation{QVCommandAllowed(*command, QVCommandPlace::MainMenu, state),
                                QVCommandChecked(*command, QVCommandPlace::MainMenu, state, item.tag)};
    }
    switch (*command) {
    case C::ExportToUploadService: return QVMenuValidation{s.uploadServiceConfigured, {}};
    case C::ZoomIn:
    case C::ZoomOut:
    case C::ActualSize:
    case C::FitToScreen: return QVMenuValidation{free, {}};
    case C::ShowNavigator: return QVMenuValidation{s.navigatorButtonEnabled, {}};
    case C::IncreaseBrushSize:
    case C::DecreaseBrushSize:
    case C::IncreaseBrushSoftness:
    case C::DecreaseBrushSoftness: return QVMenuValidation{s.brushBarVisible && !s.gradient, {}};
    case C::SelectCatalogueTexture: return QVMenuValidation{layer, {}};
    case C::DetailedCompare: return QVMenuValidation{s.detailedCompareButtonEnabled, {}};
    case C::Undo:
        return QVMenuValidation{QVUndoAllowed({s.canUndo, s.specialState, s.maskDrawing}, QVUndoPlace::MainMenu), {}};
    case C::Redo:
        return QVMenuValidation{QVUndoAllowed({s.canRedo, s.specialState, s.maskDrawing}, QVUndoPlace::MainMenu), {}};
    case C::SingleViewMode: return QVMenuValidation{true, s.singleViewMode};
    case C::Styles: return QVMenuValidation{!s.cropping, s.stylesVisible};
    // The two answers are independent: a layer at index 0 that uses the original image shows the
    // item checked but disabled. Without an active layer the check is explicitly off, not left as
    // it was.
    case C::UseOriginalSource:
        return QVMenuValidation{s.hasActiveLayer && !s.activeLayerAtIndex0,
                s.hasActiveLayer && s.originalSourceIndex == QVOriginalSourceOriginalImage};
    case C::ColorTemperature: return QVMenuValidation{!s.cropping, {}};
    case C::OpenIn:
    case C::ShowClipping:
    case C::Export: return QVMenuValidation{free, {}};
    case C::Crop: return QVMenuValidation{!s.controllerPluginMode, {}};
    default: return std::nullopt;
    }
}

}  // namespace

bool QVPluginModeKeepsFileItem(const std::string& action) {
    using C = QVCommand;
    // An unknown action leaves this empty, and an empty optional equals none of the commands, so
    // then only the text comparison can keep the item.
    const std::optional<C> command = QVCommandOfAction(action);
    return command == C::Export || command == C::ShowPresetsFolder || command == C::Revert || action == "shareTo:";
}

QVMenuValidation QVValidateMenuItem(const QVMenuItemRef& item, const QVMenuState& state) {
    return ruleOf(item, state).value_or(QVMenuValidation{});
}

// Asking with a default state works because whether ruleOf has a rule depends on the action alone
// once plug-in mode is off. A rule that gave no answer in some states would break this.
bool QVMenuValidationKnows(const std::string& action) { return ruleOf({action}, QVMenuState{}).has_value(); }

std::string QVSourceFrameTitle(std::int64_t index, const qv::PropArray& evValues) {
    const std::string frame = QVLayer::frameStringWithSourceIndex(index);
    // The values come from the frames' own EXIF; a frame without one (or beyond the list) is
    // named alone.
    if (index < 0 || std::size_t(index) >= evValues.size() || !evValues[std::size_t(index)].isNumber()) return frame;
    const double x = evValues[std::size_t(index)].numberAsDouble();
    // A stored number can still be NaN or infinite, which makes no usable exposure text.
    if (!std::isfinite(x)) return frame;
    return QVFrameTitleWithExposureValue(frame, x);
}

std::vector<QVMenuEntry> QVSourceImageMenuEntries(std::size_t frameCount, const qv::PropArray& evValues) {
    // An entry without a title is a separator. Custom Texture... and frame 0 both carry tag 0, so
    // only the action tells them apart. With three frames the list has seven entries, the frames
    // at positions 4 to 6.
    std::vector<QVMenuEntry> entries{{QVLocalizedString("Previous Layer"), QVOriginalSourceNone, action(QVCommand::SourceChanged)},
                                     {},
                                     {QVLocalizedString("Custom Texture..."), 0, action(QVCommand::SelectTexture)},
                                     {}};
    for (std::size_t i = 0; i < frameCount; ++i)
        entries.push_back({QVSourceFrameTitle(std::int64_t(i), evValues), std::int64_t(i), action(QVCommand::SourceChanged)});
    return entries;
}

std::vector<QVMenuEntry> QVBlendMenuEntries() {
    std::vector<QVMenuEntry> entries;
    for (std::uint32_t mode = 0; mode < 8; ++mode)
        entries.push_back({QVLocalizedString(VL_BlendName(mode)), std::int64_t(mode), action(QVCommand::SelectBlendMode)});
    return entries;
}

std::vector<QVMenuEntry> QVTextureMappingMenuEntries() {
    std::vector<QVMenuEntry> entries;
    for (const QVTextureMappingChoice& choice : QVTextureMappingChoices)
        entries.push_back({QVLocalizedString(choice.title), choice.mode, action(QVCommand::TextureScaleMode)});
    return entries;
}

std::string QVProTitle(const std::string& title) {
    static const std::string kName = "Orvane HDR";
    static const std::string kPro = "Orvane HDR Pro";
    // The longer name contains the shorter one, so without this test a title already converted
    // would gain a second "Pro".
    if (title.find(kPro) != std::string::npos) return title;
    std::string out;
    std::size_t from = 0;
    // For "Orvane HDR Help" the name is found at 0, the longer name is written, the search resumes
    // at 10, and " Help" is appended after the loop.
    for (std::size_t at; (at = title.find(kName, from)) != std::string::npos; from = at + kName.size())
        out += title.substr(from, at - from) + kPro;
    return out + title.substr(from);
}
