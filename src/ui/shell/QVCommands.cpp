/*
 * Holds the one table of commands and answers questions about it: a command's action name, its
 * title at a place, whether it is allowed there and whether its item is checked. The table is
 * built on first use: the rows are made, their order is verified against the enum, and then the
 * layer and mask commands get their rules for each place. Rules are plain functions of the state
 * passed in, so the answers depend on nothing remembered between calls. A null rule means that the
 * place does not offer the command, and every query tests for that before calling. The undo rule
 * at the end stands apart from the table.
 */
#include "ui/shell/QVCommands.h"

#include <QHash>

#include "ui/shell/QVKeyCommands.h"

namespace {

using C = QVCommand;
using K = QKeySequence;

// The name of one of the window's single keys, as a keyboard's key top shows it.
QString shown(char16_t character) { return QString(QChar(character)).toUpper(); }
// The type of the key constant picks the overload: a char16_t is shown as its upper-case
// character, while an int key code gets the platform's name for the key.
QString shown(int key) { return K(key).toString(K::NativeText); }

// ---- the layer and mask commands' rules, one a place ----

using State = QVLayerCommandState;

// Needed where a command has no condition, because leaving the rule null would withdraw the
// command from that place.
bool always(const State&) { return true; }
bool notCropping(const State& s) { return !s.cropping; }
// Neither cropping nor with the gradient: the picture under the command is the one shown.
bool unhindered(const State& s) { return !s.cropping && !s.gradient; }
bool unhinderedWithCopiedMask(const State& s) { return unhindered(s) && s.canPasteMask; }
// Looks at nothing but the copied settings, so cropping or the gradient does not block pasting
// them.
bool withCopiedSettings(const State& s) { return s.canPasteSettings; }
// Cropping is deliberately not looked at here; the bar's buttons depend on the gradient alone.
bool noGradient(const State& s) { return !s.gradient; }
// A copy goes above an upper layer, never above the base layer.
bool menuCanDuplicate(const State& s) { return !s.firstLayer && s.canAddLayer && unhindered(s); }
// The panel's own flag stands in for the cropping and gradient tests that the menu's rule makes.
bool panelCanDuplicate(const State& s) { return !s.firstLayer && s.canAddLayer && s.panelControlsEnabled; }

// The blend, source and texture items act on an upper layer; the menus check what it is now.
bool upperLayer(const State& s) { return !s.firstLayer; }
bool upperLayerWithTexture(const State& s) { return !s.firstLayer && s.hasTexture; }
// Without a layer this gives false, not an empty optional: the item can be checked but is not.
std::optional<bool> blendIs(const State& s, std::int64_t mode) { return s.hasLayer && s.blendMode == mode; }
std::optional<bool> sourceIs(const State& s, std::int64_t source) {
    // A texture takes the place of the original source, so with one set no source item is checked,
    // even if sourceIndex still matches; textured() gives the check mark to the texture item
    // instead.
    return s.hasLayer && !s.hasTexture && s.sourceIndex == source;
}
std::optional<bool> textured(const State& s, std::int64_t) { return s.hasLayer && s.hasTexture; }
// The submenu's own item (tag -1) is no mapping.
std::optional<bool> mappingIs(const State& s, std::int64_t mode) {
    // The sign is tested before the cast, as -1 would turn into the largest unsigned value. With a
    // texture stored in mode 1, tag 1 gives true, and tags 0 and -1 give false.
    return s.hasTexture && mode >= 0 && s.textureScaleMode == std::uint64_t(mode);
}

using Checked = std::optional<bool> (*)(const State&, std::int64_t);

// One row of the offers below. Places left out keep a null rule and so do not offer the command;
// only the main menu's rule has to be given.
struct Offers {
    bool (*mainMenu)(const State&);
    QVCommandOffer panel = {}, barMenu = {}, barButtons = {};
    Checked mainMenuChecked = nullptr;
};

// The places besides the main menu title a command by what they act on: the panel's items name
// the layer's mask, the bar's items name the mask the bar paints.
void offer(QList<QVCommandSpec>& table, C command, const Offers& o) {
    // Finds the row by the command's number, so the order of the table must have been verified
    // before.
    QVCommandSpec& spec = table[qsizetype(command)];
    // The main menu reuses the title of the row itself, so the title is written once and must be
    // set before this runs.
    spec.offers[std::size_t(QVCommandPlace::MainMenu)] = {spec.title, o.mainMenu, o.mainMenuChecked};
    spec.offers[std::size_t(QVCommandPlace::LayersPanel)] = o.panel;
    spec.offers[std::size_t(QVCommandPlace::BrushBarMenu)] = o.barMenu;
    spec.offers[std::size_t(QVCommandPlace::BrushBarButtons)] = o.barButtons;
}

// Commands without a line here keep null rules everywhere, so QVCommandAllowed() answers false for
// them even for the main menu. A new layer command therefore needs a line here as well as its row
// in makeTable().
void addLayerCommandOffers(QList<QVCommandSpec>& t) {
    const auto withCopiedMask = unhinderedWithCopiedMask;
    //                          main menu         layers panel                                   brush bar menu                                 bar buttons
    offer(t, C::ShowMask,       {notCropping,     {"Show Mask", always},                         {},                                            {}});
    // The three rules differ: while cropping only the bar's button stays allowed, and with the
    // gradient only the panel and the bar's menu do. The button's empty title still counts as an
    // offer, since the rule decides that.
    offer(t, C::InvertMask,     {unhindered,      {"Invert Mask", notCropping},                  {"Invert", notCropping},                       {"", noGradient}});
    offer(t, C::ClearMask,      {unhindered,      {"Clear Mask", notCropping},                   {},                                            {"", noGradient}});
    offer(t, C::FillMask,       {unhindered,      {"Fill Mask", notCropping},                    {"Fill", notCropping},                         {"", noGradient}});
    offer(t, C::LuminosityMask, {unhindered,      {"Create Luminosity Mask", always},            {"Create Luminosity Mask", always},            {"", noGradient}});
    offer(t, C::CopyMask,       {unhindered,      {"Copy Mask", unhindered},                     {"Copy Mask", unhindered},                     {}});
    offer(t, C::PasteMask,      {withCopiedMask,  {"Paste Mask", withCopiedMask},                {"Paste Mask", withCopiedMask},                {}});
    offer(t, C::CopySettings,   {unhindered,      {"Copy Settings", always},                     {},                                            {}});
    offer(t, C::PasteSettings,  {withCopiedSettings, {"Paste Settings", withCopiedSettings},     {},                                            {}});
    // Both rules want an upper layer and room for another; they differ in how they learn that the
    // controls are off.
    offer(t, C::DuplicateLayer, {menuCanDuplicate, {"Duplicate Layer", panelCanDuplicate},       {},                                            {}});
    // The layer's source: the same rule and check mark in both menus.
    offer(t, C::BlendMenu,       {upperLayer, {"Blend", upperLayer}});
    // The two empty braces are the brush bar's menu and buttons, skipped to reach the main menu's
    // check rule. One command serves all modes, and the item's tag tells which mode is asked
    // about.
    offer(t, C::SelectBlendMode, {upperLayer, {"", upperLayer, blendIs}, {}, {}, blendIs});
    offer(t, C::SourceImageMenu, {upperLayer, {"Source Image", upperLayer}});
    offer(t, C::SourceChanged,   {upperLayer, {"", upperLayer, sourceIs}, {}, {}, sourceIs});
    offer(t, C::SelectTexture,   {upperLayer, {"Custom Texture...", upperLayer, textured}, {}, {}, textured});
    // The submenu's title and its choices share this command, hence one enabling rule for both and
    // a check rule that must cope with the title's tag.
    offer(t, C::TextureScaleMode, {upperLayerWithTexture, {"Texture Mapping", upperLayerWithTexture, mappingIs}, {}, {}, mappingIs});
}

// Rows must stand in the order of the enum, as the lookup is by position. A new command goes into
// both at the same place. Rows that stop after the action name belong to items titled at run time.
QList<QVCommandSpec> makeTable() {
    return {
        {C::About, "onAbout:", "About Orvane HDR Pro"},
        {C::InstallPlugins, "installPlugins:", "Install Orvane HDR Pro Plug-ins..."},
        {C::Quit, "exitApp:", "Quit Orvane HDR Pro", {K(K::Quit)}},

        {C::NewDocument, "newDocument:", "New", {K(K::New)}},
        {C::OpenDocument, "openDocument:", "Open...", {K(K::Open)}},
        {C::OpenRecentDocument, "openRecentDocument:"},
        {C::ClearRecentDocuments, "clearRecentDocuments:", "Clear Menu"},
        {C::Close, "performClose:", "Close", {K(K::Close)}},
        {C::Save, "saveDocument:", "Save", {K(K::Save)}},
        {C::SaveAs, "saveDocumentAs:", "Save As...", {K("Ctrl+Shift+S")}},
        {C::Revert, "revertDocument:", "Revert to Saved"},
        {C::Export, "export:", "Export...", {K("Ctrl+Shift+E")}},
        {C::OpenIn, "openIn:"},
        {C::ExportToUploadService, "exportToSmugMug:"},
        {C::ShowCurrentFile, "showCurrentFile:", "Show Current File"},
        {C::ShowPresetsFolder, "showPresetsFolder:", "Show Presets Folder"},
        {C::PageSetup, "runPageLayout:", "Page Setup...", {K("Ctrl+Shift+P")}},
        {C::Print, "printDocument:", "Print...", {K(K::Print)}},

        {C::Undo, "doUndo:", "Undo", {K(K::Undo)}},
        {C::Redo, "doRedo:", "Redo", {K("Ctrl+Shift+Z")}},

        // "+" is the shifted "=" on most keyboards: Control with that key, shifted or not, zooms in.
        {C::ZoomIn, "zoomIn:", "Zoom In",
         {K(K::ZoomIn), K(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), K(Qt::CTRL | Qt::Key_Equal)}},
        {C::ZoomOut, "zoomOut:", "Zoom Out", {K(K::ZoomOut)}},
        {C::ActualSize, "actualSize:", "Actual Size", {K("Ctrl+0")}},
        {C::FitToScreen, "fitToScreen:", "Fit to Screen", {K("Ctrl+9")}},
        // The single keys of the window ("f", the Tab key) stay the window's: their items name
        // the key without taking it.
        {C::FullScreenPreview, "fullScreenPreviewButtonClick:", "Full Screen Preview", {}, shown(QVSingleKey::FullScreenPreview)},
        {C::ShowNavigator, "showNavigator:", "Show Navigator"},
        {C::ShowClipping, "showClipping:", "Show Clipping"},
        {C::DetailedCompare, "toggleDetailedCompare:", "Detailed Compare"},
        {C::SwitchCompare, "switchCompare:", "Switch Compare"},
        {C::SidePanel, "toggleRightView:", "Side Panel"},
        {C::Styles, "toggleStyles:", "Styles", {}, shown(QVSingleKey::Styles)},
        {C::SingleViewMode, "toggleSingleViewMode:", "Single View Mode"},
        {C::ColorTemperature, "onShowColorTemperature:"},
        {C::SelectBackground, "selectBackground:"},

        {C::BlendMenu, "menuItemBlendPressed:", "Blend"},
        {C::SelectBlendMode, "selectBlendMode:"},
        {C::SourceImageMenu, "menuItemSourceImagePressed:", "Source Image"},
        {C::SourceChanged, "sourceChanged:"},
        {C::SelectTexture, "selectTextureAction:", "Custom Texture..."},
        {C::SelectCatalogueTexture, "selectCatalogueTexture:"},
        {C::TextureScaleMode, "selectLayerTextureScaleMode:", "Texture Mapping"},
        {C::ShowMask, "showMaskAction:", "Show Mask"},
        {C::DuplicateLayer, "duplicateLayer:", "Duplicate Layer"},
        {C::UseOriginalSource, "useOriginalSource:", "Use Original Image"},
        {C::CopySettings, "toggleCopyLayerSettings:", "Copy Layer Settings"},
        {C::PasteSettings, "togglePasteLayerSettings:", "Paste Layer Settings"},
        {C::InvertMask, "invertMaskAction:", "Invert Mask"},
        {C::ClearMask, "clearMaskAction:", "Clear Mask"},
        {C::FillMask, "fillMaskAction:", "Fill Mask"},
        {C::LuminosityMask, "fillLuminanceAction:", "Luminosity Mask"},
        {C::CopyMask, "copyLayerMask:", "Copy Mask"},
        {C::PasteMask, "pasteLayerMask:", "Paste Mask"},
        {C::IncreaseBrushSize, "increaseBrushSize:", "Increase Brush Size"},
        {C::DecreaseBrushSize, "decreaseBrushSize:", "Decrease Brush Size"},
        {C::IncreaseBrushSoftness, "increaseBrushSoftness:", "Increase Brush Softness"},
        {C::DecreaseBrushSoftness, "decreaseBrushSoftness:", "Decrease Brush Softness"},
        {C::SmartErase, "smartEraseSwitch:", "Smart Erase"},

        {C::RotateLeft, "rotateLeft:", "Rotate Left", {K("Ctrl+[")}},
        {C::RotateRight, "rotateRight:", "Rotate Right", {K("Ctrl+]")}},
        {C::Crop, "onCropButton:", "Crop", {}, shown(QVSingleKey::Crop)},

        {C::Help, "showAppHelp:", "Orvane HDR Pro Help"},
        {C::Welcome, "showWelcome:", "Welcome to Orvane HDR Pro"},
        {C::Support, "support:", "Contact Support..."},
        {C::Acknowledgements, "showAcknowledgments:", "Acknowledgements"},
    };
}

}  // namespace

const QList<QVCommandSpec>& QVCommandTable() {
    // Built once, at the first call, and never changed afterwards, so references into it stay
    // valid until the program ends.
    static const QList<QVCommandSpec> table = [] {
        QList<QVCommandSpec> t = makeTable();
        // Looked up by position: each command sits at its own number.
        for (qsizetype i = 0; i < t.size(); ++i)
            if (int(t[i].id) != i) qFatal("The command table is out of order at %d", int(i));
        // Runs after the order check because it writes by position. It gets the list as an
        // argument: calling QVCommandTable() from here would re-enter the initialisation of the
        // static.
        addLayerCommandOffers(t);
        return t;
    }();
    return table;
}

// The number is used as an index without a test of its own, so only real enumerators may be
// passed.
const QVCommandSpec& QVCommandSpecOf(QVCommand command) { return QVCommandTable()[qsizetype(command)]; }

QString QVActionOf(QVCommand command) { return QString::fromLatin1(QVCommandSpecOf(command).action); }

std::optional<QVCommand> QVCommandOfAction(const QString& action) {
    // The reverse map is made from the table at the first lookup. Action names must be unique,
    // since inserting a name again replaces the earlier command.
    static const QHash<QString, QVCommand> byAction = [] {
        QHash<QString, QVCommand> h;
        for (const QVCommandSpec& spec : QVCommandTable()) h.insert(QString::fromLatin1(spec.action), spec.id);
        return h;
    }();
    const auto it = byAction.constFind(action);
    if (it == byAction.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QVCommand> QVCommandOfAction(std::string_view action) {
    // The length is passed along because a string_view need not end in a null character.
    return QVCommandOfAction(QString::fromUtf8(action.data(), qsizetype(action.size())));
}

bool QVCommandAllowed(QVCommand command, QVCommandPlace place, const QVLayerCommandState& state) {
    const QVCommandOffer& o = QVCommandSpecOf(command).offer(place);
    // A place without a rule gives false before any call is made: ClearMask has no offer in the
    // brush bar's menu, so it is refused there in every state.
    return o.allowed && o.allowed(state);
}

std::optional<bool> QVCommandChecked(QVCommand command, QVCommandPlace place, const QVLayerCommandState& state,
                                     std::int64_t tag) {
    const QVCommandOffer& o = QVCommandSpecOf(command).offer(place);
    // An empty result means no check mark at all, which differs from false. InvertMask gives none,
    // while SelectBlendMode with tag 3 gives true on a layer whose blend mode is 3 and false on
    // other layers.
    if (!o.allowed || !o.checked) return std::nullopt;
    return o.checked(state, tag);
}

const char* QVCommandTitle(QVCommand command, QVCommandPlace place) {
    const QVCommandOffer& o = QVCommandSpecOf(command).offer(place);
    // Never returns null, so callers can use the key directly. An empty key can also come from an
    // offered item, such as a bar button, so use QVCommandAllowed() to learn whether something is
    // allowed.
    return o.allowed && o.title ? o.title : "";
}

bool QVUndoAllowed(const QVUndoState& s, QVUndoPlace place) {
    const bool allowed = s.historyHasStep && !s.specialState;
    // With a step in the history and a stroke under way, the top bar gets true and the main menu
    // false; in a special state both get false.
    return place == QVUndoPlace::MainMenu ? allowed && !s.maskDrawing : allowed;
}
