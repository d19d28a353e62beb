#pragma once
// Which main-menu items are enabled and which carry a check mark, as one pure function of the
// window's state; the titles of the run-time submenus (source image, blend mode); the edition
// name in menu titles. Items are named by their action ("zoomIn:", "selectBlendMode:") and
// their tag, as the main menu carries them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/Properties.h"

// Tags the main menu carries (found by code).
namespace QVMenuTag {
inline constexpr std::int64_t kFileMenu = 4;
inline constexpr std::int64_t kViewMenu = 6;
inline constexpr std::int64_t kHelpMenu = 9;
inline constexpr std::int64_t kLayersMenu = 400000;
inline constexpr std::int64_t kRotationMenu = 1382541502;
inline constexpr std::int64_t kApplicationMenu = 170913133409;
inline constexpr std::int64_t kOpenRecent = 277;
inline constexpr std::int64_t kExportAnchor = 8;      // File: the export item goes three below it
inline constexpr std::int64_t kExportItem = 1;        // File
inline constexpr std::int64_t kShareItem = 5;         // File
inline constexpr std::int64_t kColorTemperatureAnchor = 1;  // View
inline constexpr std::int64_t kColorTemperatureItem = 2;    // View
inline constexpr std::int64_t kBackgroundItem = 7;          // View
inline constexpr std::int64_t kDetailedCompareItem = 213;   // View
inline constexpr std::int64_t kStylesItem = 514000;         // View
inline constexpr std::int64_t kClippingItem = 1381139662;   // View
inline constexpr std::int64_t kNavigatorItem = 4456554;     // View
inline constexpr std::int64_t kShowMaskItem = 401301;       // Layers
inline constexpr std::int64_t kBlendItem = 413000;          // Layers
inline constexpr std::int64_t kRedundantLayersItem = 414000;
inline constexpr std::int64_t kPluginModeRemoved1 = 299;    // rotation menu
inline constexpr std::int64_t kPluginModeRemoved2 = 300;
inline constexpr std::int64_t kFirstRotationItem = 43534534534;
inline constexpr std::int64_t kInstallPluginsItem = 170913133442;
inline constexpr std::int64_t kTextureMappingTitle = -1;
}  // namespace QVMenuTag

// What the validation reads.
struct QVMenuState {
    bool frameworkPluginMode = false;   // the host started us (the plug-in-mode manager)
    bool controllerPluginMode = false;  // "-QVPluginMode" among the arguments
    bool cropping = false;              // the crop button is pushed
    bool gradient = false;              // the brush bar's gradient mode
    bool hasActiveLayer = false;
    bool firstLayer = true;             // the active layer is the first (bottom) layer
    bool activeLayerAtIndex0 = true;    // it sits at index 0 of the layer list
    bool hasTexture = false;
    std::uint64_t textureScaleMode = 0;
    std::int32_t blendMode = 0;
    std::int64_t originalSourceIndex = -1;
    bool brushBarVisible = false;
    bool navigatorButtonEnabled = false;
    bool detailedCompareButtonEnabled = false;
    bool maskDrawing = false;
    bool canUndo = false;
    bool canRedo = false;
    bool specialState = false;
    bool canPasteMask = false;
    bool canPasteParameters = false;
    bool singleViewMode = false;
    bool stylesVisible = false;
    bool canAddLayer = false;
    bool uploadServiceConfigured = false;  // the settings hold the upload service's key and secret
    // Whether an application with the identifier is installed.
    std::function<bool(const std::string& bundleID)> installed;
};

struct QVMenuItemRef {
    std::string action;         // "zoomIn:"
    std::int64_t tag = 0;
    bool inFileMenu = false;    // directly in the File menu, not in one of its submenus
};

struct QVMenuValidation {
    bool enabled = true;
    std::optional<bool> checked;  // none: the item's check mark is left as it is
    bool operator==(const QVMenuValidation&) const = default;
};

QVMenuValidation QVValidateMenuItem(const QVMenuItemRef& item, const QVMenuState& state);
// The File menu's items a host's edit keeps (Export, Show Presets Folder, Open In, Revert to
// Saved), by action: in plug-in mode these are the window's to decide, every other File item is off.
bool QVPluginModeKeepsFileItem(const std::string& action);
// Whether the table above has a rule of its own for the action (any other is always enabled).
bool QVMenuValidationKnows(const std::string& action);

// The Lightroom versions export goes to, newest first.
const std::vector<std::string>& QVLightroomBundleIDs();

// ---- run-time submenus ----

struct QVMenuEntry {
    std::string title;  // empty for a separator
    std::int64_t tag = 0;
    std::string action;
    bool separator() const { return title.empty(); }
    bool operator==(const QVMenuEntry&) const = default;
};

// The Source Image submenu: Previous Layer, a separator, Custom Texture..., a separator, then one
// item per bracket frame, titled "<frame> (EV +2.0)" where the frame's exposure value is known
// and just "<frame>" where it is not (a frame beyond the list of values included).
std::vector<QVMenuEntry> QVSourceImageMenuEntries(std::size_t frameCount, const qv::PropArray& evValues);
// One frame's title.
std::string QVSourceFrameTitle(std::int64_t index, const qv::PropArray& evValues);

// The Blend submenu: blend modes 0 to 7, tag the mode.
std::vector<QVMenuEntry> QVBlendMenuEntries();

// The Texture Mapping submenu: "Fill" (0) and "Stretch To Fit" (1).
std::vector<QVMenuEntry> QVTextureMappingMenuEntries();

// The edition name in a title: "Orvane HDR" becomes "Orvane HDR Pro", once.
std::string QVProTitle(const std::string& title);
