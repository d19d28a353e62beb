/*
 * Hands out the upload window in use: the one given to setShared(), or else a built-in one that
 * ignores the picture and credentials and shows an alert.
 */
#include "ui/shell/QVUploadWindow.h"

#include "effects/QVEffectsSupport.h"
#include "ui/services/QVDialogs.h"

namespace {

QVUploadWindow* gShared = nullptr;

QString uploadText(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

}  // namespace

QVUploadWindow& QVUploadWindow::shared() {
    static QVUnavailableUploadWindow unavailable;
    return gShared ? *gShared : unavailable;
}

// Only the pointer is kept, so the owner must pass null here before destroying an installed
// window, or shared() would return a dangling reference.
void QVUploadWindow::setShared(QVUploadWindow* window) { gShared = window; }

void QVUnavailableUploadWindow::showInWindow(QWidget* window, const QImage&, const QString&, const QString&,
                                             const QString&) {
    QVAlert alert;
    alert.messageText = uploadText("The picture cannot be uploaded to SmugMug from here");
    alert.informativeText = uploadText("Uploading needs the service's own upload window, which this version does not include.");
    alert.style = QVAlert::Style::Informational;
    QVDialogs::shared().showAlert(window, alert, {});
}
