#pragma once
// The ways a picture leaves the main window: Export (a save panel with the export options, the
// chosen type written whatever the name ends with), the exchange file handed to another program
// or to the share items ("<name>_edit.tiff" in the private temporary folder), and a program
// started on that file, or the upload service's window given the picture.
//
// Main thread. Every render runs where the document renders, under its "Processing..." sheet on
// the window; completions come back on the main queue. A failed render or write is reported in
// an alert and hands nothing on: no program is started with a missing or stale file.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "document/QVDocument.h"
#include "foundation/UserDefaults.h"
#include "presets/QVPreset.h"
#include "ui/shell/QVShareManager.h"

class QWidget;
class QVExportOptionsView;

class QVExportController {
public:
    // Export: the save panel opens in the folder of the last export with the window's title
    // (without its extension, "Untitled" without one) as the name. Cancelling changes nothing;
    // OK remembers the folder and writes the picture with the chosen type, depth, colour space
    // and denoise preset. `finished` (optional) gets whether a file was written and its path.
    // `denoisePresets`: the presets the options' denoise choice counts in (the library's when
    // null).
    static void exportDocument(QWidget* window, const QVDocument::Ref& document, const QString& windowTitle,
                               qv::UserDefaults& defaults,
                               std::function<void(bool written, const QString& path)> finished = {},
                               const std::vector<QVPreset::Ref>* denoisePresets = nullptr);

    // The prepare handler of the share and export items: renders the picture, writes it as TIFF
    // to a new exchange file and gives its path; gives nothing (and says why in an alert) when the
    // render or the write failed.
    static QVShareManager::PrepareImages prepareImagesHandler(QWidget* window, std::weak_ptr<QVDocument> document);

    // Renders and writes the exchange file, then starts the program on it; nothing is started
    // when there is no file. `finished` gets whether the program was started.
    static void exportToProgram(QWidget* window, const QVDocument::Ref& document, const QVDesktopProgram& program,
                                std::function<void(bool started)> finished = {});

    // The upload: the picture prepared as for the share items, read back from its file and given to
    // the upload service's window with the document's name (without extension) and the account.
    // Nothing is handed over when the picture could not be made (said in an alert) or read back.
    static void uploadToService(QWidget* window, const QVDocument::Ref& document,
                                const QVUploadCredentials& credentials);

    // "Image cannot be saved" with the cause under it, on the window.
    static void showCannotSaveAlert(QWidget* window, const std::string& error);
    // The name the save panel proposes for a window title.
    static QString proposedName(const QString& windowTitle);
};
