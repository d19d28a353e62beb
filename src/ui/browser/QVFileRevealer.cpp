/*
 * Asks the running file manager over the session bus to select a file and otherwise opens the
 * file's folder, unless another revealer has been installed in place of this one.
 */
#include "ui/browser/QVFileRevealer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "foundation/Log.h"

namespace {
QVFileRevealer* gShared = nullptr;
}

QVFileRevealer& QVFileRevealer::shared() {
    static QVDesktopFileRevealer desktop;
    return gShared ? *gShared : desktop;
}

void QVFileRevealer::setShared(QVFileRevealer* revealer) { gShared = revealer; }

void QVDesktopFileRevealer::reveal(const QString& path) {
    // Other processes have their own working directory, so a relative path could name another
    // place there.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = "org.freedesktop.FileManager1";
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1", service, "ShowItems");
        call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
        // send() waits for no reply: true means the message was queued, which is enough to skip
        // the fallback.
        if (bus.send(call)) return;
    }
    const QString folder = QFileInfo(absolute).absolutePath();
    if (!QProcess::startDetached("xdg-open", {folder}))
        QV_LOG_WARNING("No file manager to show %s in", absolute.toLocal8Bit().constData());
}
