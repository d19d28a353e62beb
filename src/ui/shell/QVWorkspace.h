#pragma once
// What the window asks of the desktop: files selected in the file manager, a folder opened in it,
// a web page or a new e-mail opened in the user's programs. The desktop's file manager is asked
// over D-Bus (org.freedesktop.FileManager1: ShowItems selects files, ShowFolders opens folders);
// without one, the folder is opened with `xdg-open` (paths passed as arguments, never through a
// shell). Addresses open through the desktop's handler of their scheme (a launcher of the
// workspace's own when one is given). Tests install their own workspace or launcher, so that no
// test starts a browser or a file manager.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QVWorkspace {
public:
    virtual ~QVWorkspace() = default;
    // Selects the files in the file manager (one window for all of them where it can).
    virtual void selectFiles(const QStringList& paths) = 0;
    // Opens the folder itself in the file manager.
    virtual void openFolder(const QString& path) = 0;
    // A web page in the browser, a "mailto:" address in the mail program; false when no program
    // took it (the caller tells the user).
    virtual bool openURL(const QUrl& url) = 0;

    static QVWorkspace& shared();
    // Not owned; null restores the desktop's.
    static void setShared(QVWorkspace* workspace);
};

class QVDesktopWorkspace : public QVWorkspace {
public:
    // Starts the program that opens an address; true when one was started.
    using Launcher = std::function<bool(const QUrl& url)>;
    // Empty: the desktop's handler of the scheme.
    explicit QVDesktopWorkspace(Launcher launcher = {});

    void selectFiles(const QStringList& paths) override;
    void openFolder(const QString& path) override;
    bool openURL(const QUrl& url) override;

private:
    Launcher launcher_;
};
