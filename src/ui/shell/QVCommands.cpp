#include "ui/shell/QVCommands.h"

#include <QHash>

#include "ui/shell/QVKeyCommands.h"

namespace {

using C = QVCommand;
using L = QVLayerCommand;
using K = QKeySequence;

// The name of one of the window's single keys, as a keyboard's key top shows it.
QString shown(char16_t character) { return QString(QChar(character)).toUpper(); }
QString shown(int key) { return K(key).toString(K::NativeText); }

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
        {C::DuplicateLayer, "duplicateLayer:", "Duplicate Layer", {}, "", L::DuplicateLayer},
        {C::UseOriginalSource, "useOriginalSource:", "Use Original Image"},
        {C::CopySettings, "toggleCopyLayerSettings:", "Copy Layer Settings", {}, "", L::CopySettings},
        {C::PasteSettings, "togglePasteLayerSettings:", "Paste Layer Settings", {}, "", L::PasteSettings},
        {C::InvertMask, "invertMaskAction:", "Invert Mask", {}, "", L::InvertMask},
        {C::ClearMask, "clearMaskAction:", "Clear Mask", {}, "", L::ClearMask},
        {C::FillMask, "fillMaskAction:", "Fill Mask", {}, "", L::FillMask},
        {C::LuminosityMask, "fillLuminanceAction:", "Luminosity Mask", {}, "", L::LuminosityMask},
        {C::CopyMask, "copyLayerMask:", "Copy Mask", {}, "", L::CopyMask},
        {C::PasteMask, "pasteLayerMask:", "Paste Mask", {}, "", L::PasteMask},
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
    static const QList<QVCommandSpec> table = [] {
        QList<QVCommandSpec> t = makeTable();
        // Looked up by position: each command sits at its own number.
        for (qsizetype i = 0; i < t.size(); ++i)
            if (int(t[i].id) != i) qFatal("The command table is out of order at %d", int(i));
        return t;
    }();
    return table;
}

const QVCommandSpec& QVCommandSpecOf(QVCommand command) { return QVCommandTable()[qsizetype(command)]; }

QString QVActionOf(QVCommand command) { return QString::fromLatin1(QVCommandSpecOf(command).action); }

std::optional<QVCommand> QVCommandOfAction(const QString& action) {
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
    return QVCommandOfAction(QString::fromUtf8(action.data(), qsizetype(action.size())));
}

bool QVUndoAllowed(const QVUndoState& s, QVUndoPlace place) {
    const bool allowed = s.historyHasStep && !s.specialState;
    return place == QVUndoPlace::MainMenu ? allowed && !s.maskDrawing : allowed;
}
