#pragma once
// Every command of the main menu, once: its id, the action name its items carry (the name the
// menu's tables and the saved state know it by), its title key, its shortcuts, the single key the
// window answers for it (named beside the title only) and, for the layer and mask commands, what
// each other place that offers them (the layers panel's menu, the brush bar's menu and buttons)
// titles them and when it allows them. Handlers and rules are found by id, so a command that does
// not exist does not compile; the action names are read here and nowhere else.

#include <QKeySequence>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class QVCommand {
    // application menu
    About,
    InstallPlugins,
    Quit,
    // File
    NewDocument,
    OpenDocument,
    OpenRecentDocument,    // one item a recent file
    ClearRecentDocuments,
    Close,
    Save,
    SaveAs,
    Revert,
    Export,
    OpenIn,                // one item a program
    ExportToUploadService,
    ShowCurrentFile,
    ShowPresetsFolder,
    PageSetup,
    Print,
    // Edit
    Undo,
    Redo,
    // View
    ZoomIn,
    ZoomOut,
    ActualSize,
    FitToScreen,
    FullScreenPreview,
    ShowNavigator,
    ShowClipping,
    DetailedCompare,
    SwitchCompare,
    SidePanel,
    Styles,
    SingleViewMode,
    ColorTemperature,
    SelectBackground,      // one item a background
    // Layers
    BlendMenu,             // the title item of the submenu
    SelectBlendMode,       // one item a mode (the tag)
    SourceImageMenu,       // the title item of the submenu
    SourceChanged,         // one item a source (the tag)
    SelectTexture,
    SelectCatalogueTexture,
    TextureScaleMode,      // the submenu's title (tag -1) and its items (the tag)
    ShowMask,
    DuplicateLayer,
    UseOriginalSource,
    CopySettings,
    PasteSettings,
    InvertMask,
    ClearMask,
    FillMask,
    LuminosityMask,
    CopyMask,
    PasteMask,
    IncreaseBrushSize,
    DecreaseBrushSize,
    IncreaseBrushSoftness,
    DecreaseBrushSoftness,
    SmartErase,
    // Image
    RotateLeft,
    RotateRight,
    Crop,
    // Help
    Help,
    Welcome,
    Support,
    Acknowledgements,
};

// The places that offer the layer and mask commands. They differ on purpose: the panel acts on the
// layer of its row and has no menu at all while its controls are off (cropping, the gradient); the
// bar acts on the active layer's mask, its buttons rest with the gradient; the main menu acts on
// the active layer and refuses most commands while cropping or with the gradient.
enum class QVCommandPlace { MainMenu, LayersPanel, BrushBarMenu, BrushBarButtons };
inline constexpr std::size_t QVCommandPlaceCount = 4;

// What the layer and mask commands' rules read.
struct QVLayerCommandState {
    bool cropping = false;
    bool gradient = false;              // the gradient tool of the brush bar
    bool firstLayer = true;             // the layer acted on is the base layer (or there is none)
    bool canAddLayer = false;           // the stack has room for another layer
    bool canPasteMask = false;          // a copied mask waits
    bool canPasteSettings = false;      // copied settings wait
    bool panelControlsEnabled = true;   // the layers panel's controls are on
    // The layer acted on (what the blend, source and texture items show checked).
    bool hasLayer = false;
    bool hasTexture = false;            // it takes its picture from a texture
    std::uint64_t textureScaleMode = 0;
    std::int32_t blendMode = 0;
    std::int64_t sourceIndex = -1;      // its original source
};

// One place's offer of a command: the title key it shows there (the main menu shows the
// command's title; empty for items titled at run time), when it allows it and when it checks it.
// A place with no rule doesn't offer the command.
struct QVCommandOffer {
    const char* title = nullptr;
    bool (*allowed)(const QVLayerCommandState&) = nullptr;
    // Whether the item (by its tag: a blend mode, a source, a mapping) is checked; no rule, or
    // none for the tag: the place shows no check mark there.
    std::optional<bool> (*checked)(const QVLayerCommandState&, std::int64_t tag) = nullptr;
};

struct QVCommandSpec {
    QVCommand id;
    const char* action;                  // "doUndo:"
    const char* title = "";              // localisation key; empty for items titled at run time
    QList<QKeySequence> shortcuts = {};  // the first is the one the menu shows
    QString shownKey = {};               // a single key the window answers by itself
    // The layer, mask and layer source commands' offers, by place (`QVCommandPlace`); the other
    // commands are the main menu's alone, under its own rules (`QVValidateMenuItem`).
    std::array<QVCommandOffer, QVCommandPlaceCount> offers = {};
    const QVCommandOffer& offer(QVCommandPlace place) const { return offers[std::size_t(place)]; }
};

// The texture-mapping choices every menu that offers them shows, by the mode the texture stores:
// 0 fills the layer keeping the texture's proportions, 1 stretches the texture over it.
struct QVTextureMappingChoice {
    const char* title;  // localisation key
    std::int64_t mode;
};
inline constexpr QVTextureMappingChoice QVTextureMappingChoices[] = {{"Fill", 0}, {"Stretch To Fit", 1}};

// Every command, in the order of the enum.
const QList<QVCommandSpec>& QVCommandTable();
const QVCommandSpec& QVCommandSpecOf(QVCommand command);
QString QVActionOf(QVCommand command);
// None for a name no command carries.
std::optional<QVCommand> QVCommandOfAction(std::string_view action);
std::optional<QVCommand> QVCommandOfAction(const QString& action);

// Whether the place offers the command and allows it in the state; false where it is not offered.
bool QVCommandAllowed(QVCommand command, QVCommandPlace place, const QVLayerCommandState& state);
// Whether the place's item (with `tag`) is checked; none where the place shows no check mark.
std::optional<bool> QVCommandChecked(QVCommand command, QVCommandPlace place, const QVLayerCommandState& state,
                                     std::int64_t tag = 0);
// The title key the place shows for the command; empty where it is not offered.
const char* QVCommandTitle(QVCommand command, QVCommandPlace place);

// ---- the one rule for stepping through the history ----

// Where a step back or forward is offered.
enum class QVUndoPlace { TopBar, MainMenu };

// What the rule reads.
struct QVUndoState {
    bool historyHasStep = false;  // the document's undo manager can undo (or redo)
    bool specialState = false;    // cropping or building a gradient
    bool maskDrawing = false;     // a stroke or a gradient preview is under way
};

// The top bar's buttons offer a step whenever the history has one outside cropping and the
// gradient; the menu also waits for a stroke to end (the step would otherwise cut it in two).
bool QVUndoAllowed(const QVUndoState& state, QVUndoPlace place);
