#include "ui/shell/QVMenuValidation.h"

#include <cmath>
#include <cstdio>

#include "effects/QVEffectsSupport.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"
#include "layers/QVLayer.h"
#include "ui/panels/QVLayerCommands.h"

namespace {

bool installed(const QVMenuState& s, const std::string& id) { return s.installed && s.installed(id); }

bool oneOf(const std::string& action, std::initializer_list<const char*> actions) {
    for (const char* a : actions)
        if (action == a) return true;
    return false;
}

}  // namespace

const std::vector<std::string>& QVLightroomBundleIDs() {
    static const std::vector<std::string> ids{"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"};
    return ids;
}

QVMenuValidation QVValidateMenuItem(const QVMenuItemRef& item, const QVMenuState& s) {
    const std::string& a = item.action;
    if (s.frameworkPluginMode && item.inFileMenu)
        return {oneOf(a, {"export:", "showPresetsFolder:", "shareTo:", "revertDocument:"}), std::nullopt};

    const bool free = !s.cropping && !s.gradient;  // neither cropping nor the gradient tool
    const bool layer = s.hasActiveLayer && !s.firstLayer;
    if (a == "exportToiPhoto:") return {installed(s, "com.apple.iPhoto"), {}};
    if (a == "exportToAperture:") return {installed(s, "com.apple.Aperture"), {}};
    if (a == "exportToPhotoshop:") return {installed(s, "com.adobe.Photoshop"), {}};
    if (a == "exportToPhotoshopElements:") return {installed(s, "com.adobe.PhotoshopElements"), {}};
    if (a == "exportToLightroom:") {
        for (const auto& id : QVLightroomBundleIDs())
            if (installed(s, id)) return {true, {}};
        return {false, {}};
    }
    if (a == "exportToSmugMug:") return {s.uploadServiceConfigured, {}};
    if (oneOf(a, {"zoomIn:", "zoomOut:", "actualSize:", "fitToScreen:"})) return {free, {}};
    if (a == "showNavigator:") return {s.navigatorButtonEnabled, {}};
    if (oneOf(a, {"increaseBrushSize:", "decreaseBrushSize:", "increaseBrushSoftness:", "decreaseBrushSoftness:"}))
        return {s.brushBarVisible && !s.gradient, {}};
    if (const auto command = QVLayerCommandOfMenuAction(a)) {
        QVLayerCommandState state;
        state.cropping = s.cropping;
        state.gradient = s.gradient;
        state.firstLayer = !layer;
        state.canAddLayer = s.canAddLayer;
        state.canPasteMask = s.canPasteMask;
        state.canPasteSettings = s.canPasteParameters;
        return {QVLayerCommandAllowed(*command, QVCommandPlace::MainMenu, state), {}};
    }
    if (a == "selectTextureAction:") return {layer, s.hasActiveLayer && s.hasTexture};
    if (a == "selectCatalogueTexture:") return {layer, {}};
    if (a == "selectLayerTextureScaleMode:")
        return {layer && s.hasTexture, s.hasTexture && item.tag >= 0 && s.textureScaleMode == std::uint64_t(item.tag)};
    if (a == "showMaskAction:") return {!s.cropping, {}};
    if (a == "toggleDetailedCompare:") return {s.detailedCompareButtonEnabled, {}};
    if (a == "doUndo:") return {!s.maskDrawing && s.canUndo && !s.specialState, {}};
    if (a == "doRedo:") return {!s.maskDrawing && s.canRedo && !s.specialState, {}};
    if (a == "toggleSingleViewMode:") return {true, s.singleViewMode};
    if (a == "toggleStyles:") return {!s.cropping, s.stylesVisible};
    if (a == "useOriginalSource:")
        return {s.hasActiveLayer && !s.activeLayerAtIndex0,
                s.hasActiveLayer && s.originalSourceIndex == QVOriginalSourceOriginalImage};
    if (oneOf(a, {"menuItemBlendPressed:", "menuItemSourceImagePressed:"})) return {layer, {}};
    if (a == "selectBlendMode:") return {layer, s.hasActiveLayer && s.blendMode == item.tag};
    if (a == "sourceChanged:")
        return {layer, s.hasActiveLayer && !s.hasTexture && s.originalSourceIndex == item.tag};
    if (a == "onShowColorTemperature:") return {!s.cropping, {}};
    if (oneOf(a, {"openIn:", "shareTo:", "showClipping:"})) return {free, {}};
    if (a == "onCropButton:") return {!s.controllerPluginMode, {}};
    if (a == "export:") return {free, {}};
    return {true, {}};
}

bool QVMenuValidationKnows(const std::string& action) {
    static const char* const known[] = {
        "exportToiPhoto:", "exportToAperture:", "exportToPhotoshop:", "exportToPhotoshopElements:", "exportToLightroom:",
        "exportToSmugMug:", "zoomIn:", "zoomOut:", "actualSize:", "fitToScreen:", "showNavigator:", "increaseBrushSize:",
        "decreaseBrushSize:", "increaseBrushSoftness:", "decreaseBrushSoftness:", "invertMaskAction:",
        "clearMaskAction:", "fillMaskAction:", "fillLuminanceAction:", "copyLayerMask:", "selectTextureAction:",
        "selectCatalogueTexture:",
        "selectLayerTextureScaleMode:", "showMaskAction:", "toggleDetailedCompare:", "doUndo:", "doRedo:",
        "pasteLayerMask:", "togglePasteLayerSettings:", "toggleSingleViewMode:", "toggleStyles:", "duplicateLayer:",
        "useOriginalSource:", "menuItemBlendPressed:", "menuItemSourceImagePressed:", "selectBlendMode:",
        "sourceChanged:", "onShowColorTemperature:", "openIn:", "shareTo:", "toggleCopyLayerSettings:",
        "showClipping:", "onCropButton:", "export:"};
    for (const char* a : known)
        if (action == a) return true;
    return false;
}

std::string QVSourceFrameTitle(std::int64_t index, const qv::PropArray& evValues) {
    const std::string frame = QVLayer::frameStringWithSourceIndex(index);
    // The values come from the frames' own EXIF; a frame without one (or beyond the list) is
    // named alone.
    if (index < 0 || std::size_t(index) >= evValues.size() || !evValues[std::size_t(index)].isNumber()) return frame;
    const double x = evValues[std::size_t(index)].numberAsDouble();
    if (!std::isfinite(x)) return frame;
    const std::string format = QVLocalizedString("%@ (EV %@%.01F)");
    // The format's two "%@" take the frame and the sign, its "%.01F" the magnitude.
    char magnitude[64];
    std::snprintf(magnitude, sizeof magnitude, "%.01F", std::fabs(x));
    std::string out;
    int objects = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "%@") == 0) {
            out += objects++ == 0 ? frame : std::string(x < 0 ? "-" : "+");
            ++i;
        } else if (format.compare(i, 5, "%.01F") == 0) {
            out += magnitude;
            i += 4;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::vector<QVMenuEntry> QVSourceImageMenuEntries(std::size_t frameCount, const qv::PropArray& evValues) {
    std::vector<QVMenuEntry> entries{{QVLocalizedString("Previous Layer"), QVOriginalSourceNone, "sourceChanged:"},
                                     {},
                                     {QVLocalizedString("Custom Texture..."), 0, "selectTextureAction:"},
                                     {}};
    for (std::size_t i = 0; i < frameCount; ++i)
        entries.push_back({QVSourceFrameTitle(std::int64_t(i), evValues), std::int64_t(i), "sourceChanged:"});
    return entries;
}

std::vector<QVMenuEntry> QVBlendMenuEntries() {
    std::vector<QVMenuEntry> entries;
    for (std::uint32_t mode = 0; mode < 8; ++mode)
        entries.push_back({QVLocalizedString(VL_BlendName(mode)), std::int64_t(mode), "selectBlendMode:"});
    return entries;
}

std::vector<QVMenuEntry> QVTextureMappingMenuEntries() {
    // The stored modes keep their values: 0 covers the layer keeping the texture's proportions,
    // 1 stretches the texture over it. The titles say what each does.
    return {{QVLocalizedString("Fill"), 0, "selectLayerTextureScaleMode:"},
            {QVLocalizedString("Stretch To Fit"), 1, "selectLayerTextureScaleMode:"}};
}

std::string QVProTitle(const std::string& title) {
    static const std::string kName = "Orvane HDR";
    static const std::string kPro = "Orvane HDR Pro";
    if (title.find(kPro) != std::string::npos) return title;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = title.find(kName, from)) != std::string::npos; from = at + kName.size())
        out += title.substr(from, at - from) + kPro;
    return out + title.substr(from);
}
