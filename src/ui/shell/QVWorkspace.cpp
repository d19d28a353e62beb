/*
 * Carries out the window's requests to the desktop. Files and folders go first to the file manager
 * on the session bus, and to xdg-open when that fails; addresses go to the launcher or to Qt's
 * desktop services. Callers reach it through a replaceable shared instance.
 */
#include "ui/shell/QVWorkspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

#include "foundation/Log.h"

namespace {

// Whoever installs a workspace must reset this before destroying it, or shared() returns a
// dangling reference.
QVWorkspace* gShared = nullptr;

// Asks the desktop's file manager, when one is on the session bus; false when none answered.
bool askFileManager(const char* method, const QStringList& paths) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = "org.freedesktop.FileManager1";
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value()) return false;
    QStringList uris;
    for (const QString& p : paths) uris << QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath()).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1", service, method);
    call << uris << QString();
    // True means the message was queued; no reply is awaited, so an error in the file manager does
    // not lead to xdg-open.
    return bus.send(call);
}

void openWithXdg(const QString& folder) {
    if (!QProcess::startDetached("xdg-open", {folder}))
        QV_LOG_WARNING("No file manager to show %s in", folder.toLocal8Bit().constData());
}

}  // namespace

QVWorkspace& QVWorkspace::shared() {
    static QVDesktopWorkspace desktop;
    return gShared ? *gShared : desktop;
}

void QVWorkspace::setShared(QVWorkspace* workspace) { gShared = workspace; }

void QVDesktopWorkspace::selectFiles(const QStringList& paths) {
    if (paths.isEmpty() || askFileManager("ShowItems", paths)) return;
    // Without a file manager on the bus, the folders holding them (each once).
    QStringList folders;
    for (const QString& p : paths) {
        // Paths are made absolute first, so /a/x.jpg and /a/y.jpg both give /a, which is opened
        // once.
        const QString folder = QFileInfo(QFileInfo(p).absoluteFilePath()).absolutePath();
        if (!folders.contains(folder)) folders << folder;
    }
    for (const QString& folder : folders) openWithXdg(folder);
}

void QVDesktopWorkspace::openFolder(const QString& path) {
    if (path.isEmpty() || askFileManager("ShowFolders", {path})) return;
    openWithXdg(QFileInfo(path).absoluteFilePath());
}

QVDesktopWorkspace::QVDesktopWorkspace(Launcher launcher) : launcher_(std::move(launcher)) {}

bool QVDesktopWorkspace::openURL(const QUrl& url) {
    // An invalid address reaches neither the launcher nor Qt; it is logged and answered with
    // false.
    const bool opened = url.isValid() && (launcher_ ? launcher_(url) : QDesktopServices::openUrl(url));
    if (!opened) QV_LOG_WARNING("No program opens %s", url.toString().toLocal8Bit().constData());
    return opened;
}
