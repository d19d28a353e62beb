#pragma once
// "Show in Finder": shows a file in the desktop's file manager. The desktop's file manager is asked
// over D-Bus (org.freedesktop.FileManager1 ShowItems, which selects the file); without one, the
// folder holding the file is opened with `xdg-open`, the path passed as an argument (never through
// a shell). Tests install their own revealer.

#include <QString>

class QVFileRevealer {
public:
    virtual ~QVFileRevealer() = default;
    virtual void reveal(const QString& path) = 0;

    static QVFileRevealer& shared();
    // Not owned; null restores the desktop's.
    static void setShared(QVFileRevealer* revealer);
};

class QVDesktopFileRevealer : public QVFileRevealer {
public:
    void reveal(const QString& path) override;
};
