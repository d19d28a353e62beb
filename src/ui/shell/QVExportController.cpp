/*
 * Takes a picture out of the main window by saving it through a panel, handing a file to another
 * program, or giving it to the upload window. Saving reads the user's choices from an options view
 * placed in the panel and passes them to the document exporter. The other two routes share
 * prepareImagesHandler, which renders the document and writes an exchange file; an empty path list
 * from it means that nothing was produced. The work is asynchronous, so callbacks copy what they
 * need and hold the window through a QPointer.
 */
#include "ui/shell/QVExportController.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "document/QVDocumentController.h"
#include "document/QVDocumentExporter.h"
#include "document/QVImageExporter.h"
#include "effects/QVEffectsSupport.h"
#include "image/ImageIO.h"
#include "presets/QVPresetManager.h"
#include "services/QVStatistics.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVDocumentPrinter.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/shell/QVUploadWindow.h"

namespace {

QString text(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

}  // namespace

// Removes only the last extension: "beach.v2.jpg" gives "beach.v2". A title that is empty, or
// nothing but an extension such as ".jpg", gives the localized "Untitled".
QString QVExportController::proposedName(const QString& windowTitle) {
    const QString base = QFileInfo(windowTitle).completeBaseName();
    return base.isEmpty() ? text("Untitled") : base;
}

void QVExportController::showCannotSaveAlert(QWidget* window, const std::string& error) {
    // The exporter's messages read "Image cannot be saved: <cause>"; the cause goes under it.
    const std::string title = QVLocalizedString("Image cannot be saved");
    // "Image cannot be saved: disk full" loses the title, then the colon and the space, leaving
    // "disk full". A message that does not begin with the title in the current language keeps its
    // full wording.
    std::string cause = error;
    if (cause.rfind(title, 0) == 0) cause = cause.substr(title.size());
    while (!cause.empty() && (cause.front() == ':' || cause.front() == ' ')) cause.erase(cause.begin());
    QVAlert alert;
    alert.messageText = QString::fromStdString(title);
    alert.informativeText = QString::fromStdString(cause);
    QVDialogs::shared().showAlert(window, alert, {});
}

// Prepares the options view and the save panel, then returns; the writing happens in the panel's
// callback. defaults is captured by reference there and must outlive the panel.
void QVExportController::exportDocument(QWidget* window, const QVDocument::Ref& document, const QString& windowTitle,
                                        qv::UserDefaults& defaults,
                                        std::function<void(bool, const QString&)> finished,
                                        const std::vector<QVPreset::Ref>* denoisePresets) {
    // Lets the paths below report a result without each testing whether the caller passed a
    // callback.
    auto done = [finished](bool written, const QString& path) {
        if (finished) finished(written, path);
    };
    if (!document) return done(false, {});
    const QVImage::Ref source = document->layerController()->image();
    qv::PropDict metadata;
    if (source && source->imageProperties()) metadata = *source->imageProperties();
    // Without a source image the options start at 8 bits.
    const int depth = source ? int(source->originalBitsPerComponent()) : 8;

    const auto& presets = denoisePresets ? *denoisePresets : QVPresetManager::sharedManager().denoisePresets();
    std::vector<std::string> presetNames;
    // A null preset still adds an empty name. Skipping it would shift the later entries, and the
    // index chosen in the view would point at the wrong preset.
    for (const auto& p : presets) presetNames.push_back(p ? p->name() : std::string());
    // The view belongs to this export: the panel gives it back when it closes.
    std::shared_ptr<QVExportOptionsView> view(
        new QVExportOptionsView(std::move(metadata), std::string(), depth, presetNames, 0, defaults),
        [](QVExportOptionsView* v) { v->deleteLater(); });

    QVDialogs::SavePanel panel;
    panel.title = text("Export");
    panel.directory = QString::fromStdString(defaults.stringForKey(QVDocumentController::kLastSavedFileDirectoryKey, ""));
    panel.fileName = proposedName(windowTitle);
    // Has to come before showSavePanel, as it puts the view and the current type's extension into
    // the panel description.
    view->addViewToSavePanel(panel);
    // The file is named for the type it holds, whatever the name typed ends with.
    std::weak_ptr<QVExportOptionsView> settling = view;
    // Captures the view weakly, so that the panel description does not keep it alive. Once the
    // view is gone, the typed path is returned unchanged.
    panel.settlePath = [settling](const QString& typed) {
        const auto v = settling.lock();
        return v ? QString::fromStdString(QVExportOptions::pathForType(typed.toStdString(), v->type())) : typed;
    };
    // The callback runs after this function has returned, when the caller's list may have changed
    // or gone. The copy keeps the order that the view's names were built from.
    const std::vector<QVPreset::Ref> presetsCopy = presets;
    QPointer<QWidget> parent = window;
    // The callback holds the view by shared pointer, so its type and options can still be read
    // once the user has answered.
    QVDialogs::shared().showSavePanel(
        window, panel,
        [view, document, parent, done, presetsCopy, &defaults](std::optional<QString> chosen) {
            if (!chosen || chosen->isEmpty()) return done(false, {});
            // The extension is settled again from the type selected at this moment, so the written
            // file matches it whatever path the panel returned.
            const QString path = QString::fromStdString(QVExportOptions::pathForType(chosen->toStdString(), view->type()));
            // The folder is stored before the write starts, so it is remembered even if the export
            // then fails.
            defaults.setString(QFileInfo(path).absolutePath().toStdString(),
                               QVDocumentController::kLastSavedFileDirectoryKey);
            defaults.synchronize();
            // A copy, because options() returns a reference to an object that the view owns and
            // updates.
            const QVExportOptions options = view->options();
            QVDocumentExporter::exportDocument(
                document, options, path.toStdString(),
                [parent, path, done](bool written, const std::string& error) {
                    // A failed write still reports the path it tried, whereas a cancelled panel
                    // reports an empty one.
                    if (!written) {
                        showCannotSaveAlert(parent, error);
                        return done(false, path);
                    }
                    QVRateWindow::runWindowIfNeeded();
                    done(true, path);
                },
                &presetsCopy, false, parent.data());
        });
}

// Only builds the handler; nothing is rendered until it is called. It holds the document weakly,
// so a handler kept by a menu or share item does not keep a closed document alive, and it then
// answers with an empty list.
QVShareManager::PrepareImages QVExportController::prepareImagesHandler(QWidget* window, std::weak_ptr<QVDocument> weak) {
    QPointer<QWidget> parent = window;
    return [parent, weak](std::function<void(const QStringList&)> done) {
        const QVDocument::Ref document = weak.lock();
        if (!document) return done({});
        const QVImage::Ref source = document->layerController()->image();
        // Properties and name are copied before the render, so the completion needs nothing more
        // from the document than the image it is given.
        const qv::PropDict properties = source && source->imageProperties() ? *source->imageProperties() : qv::PropDict();
        const std::string name = document->displayName();
        document->generateImageForExport(
            [parent, done, properties, name](qv::BitmapRef image) {
                std::string error;
                const auto file = QVImageExporter::writeExchangeFile(image.get(), name, "public.tiff", &properties, &error);
                if (!file) {
                    showCannotSaveAlert(parent, error);
                    return done({});
                }
                done({QString::fromStdString(file->string())});
            },
            // The render's own error is shown where the document reports it; nothing goes on.
            [parent, done](const std::string& error) {
                QVAlert alert;
                alert.messageText = QString::fromStdString(error);
                QVDialogs::shared().showAlert(parent, alert, {});
                done({});
            },
            false, parent.data());
    };
}

// Calls the handler straight away. An empty list skips the launch and its alert and goes on to
// finished(false); a null document takes the same path.
void QVExportController::exportToProgram(QWidget* window, const QVDocument::Ref& document,
                                         const QVDesktopProgram& program, std::function<void(bool)> finished) {
    QPointer<QWidget> parent = window;
    prepareImagesHandler(window, document)([parent, program, finished](const QStringList& paths) {
        bool started = false;
        if (!paths.isEmpty()) {
            // The handler gives at most one path, so the first is the whole result.
            started = QVShareManager::openFile(paths.first(), program);
            if (!started) {
                QVAlert alert;
                alert.messageText = text("The application could not be started");
                alert.informativeText = program.name;
                QVDialogs::shared().showAlert(parent, alert, {});
            } else {
                QVRateWindow::runWindowIfNeeded();
            }
        }
        if (finished) finished(started);
    });
}

void QVExportController::uploadToService(QWidget* window, const QVDocument::Ref& document,
                                         const QVUploadCredentials& credentials) {
    if (!document) return;
    QPointer<QWidget> parent = window;
    const QString name = QFileInfo(QString::fromStdString(document->displayName())).completeBaseName();
    prepareImagesHandler(window, document)([parent, name, credentials](const QStringList& paths) {
        if (paths.isEmpty()) return;
        // The picture is decoded from the exchange file, so the upload gets what was actually
        // written.
        const auto source = qv::ImageSource::createWithPath(paths.first().toStdString());
        const qv::BitmapRef bitmap = source ? source->createImage() : nullptr;
        // Converted to 8-bit RGB with the default orientation of 1, so the pixels keep the
        // direction they have in the file.
        const QImage image = bitmap ? QVDocumentPrinter::pictureForBitmap(*bitmap) : QImage();
        if (image.isNull()) return;
        QVUploadWindow::shared().showInWindow(parent, image, name, credentials.key, credentials.secret);
        // Reached only after the upload window has been given a picture; the early returns above
        // are not counted.
        QVStatistics::shareTo(16);
        QVRateWindow::runWindowIfNeeded();
    });
}
