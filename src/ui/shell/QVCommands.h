#pragma once
// Every command of the main menu, once: its id, the action name its items carry (the name the
// menu's tables and the saved state know it by), its title key, its shortcuts, the single key the
// window answers for it (named beside the title only) and, for the layer and mask commands, the
// id the layers panel and the brush bar share. Handlers and rules are found by id, so a command
// that does not exist does not compile; the action names are read here and nowhere else.

#include <QKeySequence>
#include <QList>
#include <QString>
#include <optional>
#include <string_view>

#include "ui/panels/QVLayerCommands.h"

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

struct QVCommandSpec {
    QVCommand id;
    const char* action;                  // "doUndo:"
    const char* title = "";              // localisation key; empty for items titled at run time
    QList<QKeySequence> shortcuts = {};  // the first is the one the menu shows
    QString shownKey = {};               // a single key the window answers by itself
    std::optional<QVLayerCommand> layerCommand = std::nullopt;
};

// Every command, in the order of the enum.
const QList<QVCommandSpec>& QVCommandTable();
const QVCommandSpec& QVCommandSpecOf(QVCommand command);
QString QVActionOf(QVCommand command);
// None for a name no command carries.
std::optional<QVCommand> QVCommandOfAction(std::string_view action);
std::optional<QVCommand> QVCommandOfAction(const QString& action);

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
