#include "ui/shell/QVPluginEditSession.h"

#include <QPointer>

#include "document/QVImageExporter.h"
#include "foundation/Log.h"
#include "image/ColorSpace.h"
#include "ui/shell/QVMenu.h"
#include "ui/services/QVDialogs.h"

QVPluginEditSession::QVPluginEditSession(QVSPluginModeManager& manager, QVPluginModeSession::Poster poster)
    : manager_(manager), session_(manager, std::move(poster)) {}

int QVPluginEditSession::cancel() {
    if (ended_) return 0;
    ended_ = true;
    return session_.cancel();
}

int QVPluginEditSession::fail(const std::string& reason) {
    if (ended_) return 1;
    ended_ = true;
    return session_.fail(reason);
}

void QVPluginEditSession::showFailure(QWidget* parent, const std::string& reason, int status,
                                      std::function<void(int)> finished) {
    // The host has heard already; the person in front of the window reads why before it closes.
    QVAlert alert;
    alert.messageText = QVLocalizedText("Image cannot be saved");
    alert.informativeText = QString::fromStdString(reason);
    alert.buttons = {QVLocalizedText("OK")};
    alert.style = QVAlert::Style::Critical;
    QVDialogs::shared().showAlert(parent, alert, [finished, status](int, bool) {
        if (finished) finished(status);
    });
}

void QVPluginEditSession::apply(const QVDocument::Ref& document, QWidget* parent, const void* window,
                                std::function<void(int status)> finished) {
    if (ended_ || applying_) return;
    const QVImage::Ref image = document ? document->layerController()->image() : nullptr;
    if (!image) {
        const std::string reason = "There is no picture to hand back";
        showFailure(parent, reason, fail(reason), finished);
        return;
    }
    applying_ = true;
    // The host gets sRGB back, rendered for it: a picture rendered earlier for another use may
    // differ in its alpha layout.
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    document->dropExportImage();
    QPointer<QWidget> carrier = parent;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    document->generateImageForExport(
        [this, watch, document, image, carrier, finished](qv::BitmapRef bitmap) {
            if (!watch.alive()) return;
            applying_ = false;
            // Cancelled (the application quit) while the picture was rendered: nothing is written.
            if (ended_) return;
            ended_ = true;
            std::string reason;
            const std::vector<std::uint8_t> stack = document->documentData(&reason);
            if (stack.empty()) QV_LOG_ERROR("The layer stack could not be kept for the host: %s", reason.c_str());
            std::string error;
            // Stores the stack, writes the file, and only then tells the host; any failure on the
            // way tells it the edit was cancelled.
            const int status = session_.apply(
                stack, image->type(),
                [&](const std::string& path, const std::string& type, std::string* why) {
                    return QVImageExporter::saveImage(bitmap.get(), path, type, image->imageProperties(), why);
                },
                &error);
            if (status == 0) {
                if (finished) finished(0);
                return;
            }
            showFailure(carrier, error, status, finished);
        },
        [this, watch, carrier, finished](const std::string& error) {
            if (!watch.alive()) return;
            applying_ = false;
            if (ended_) return;
            showFailure(carrier, error, fail(error), finished);
        },
        /*silent*/ false, window, /*pluginMode*/ true);
}
