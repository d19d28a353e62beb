#pragma once
// The share view under the window's share button: "Export Image..." (the Export command) and one
// item per installed program that opens images, which receives the picture as a file. A popup
// that closes when an item is chosen or the user clicks elsewhere; its close handler lets the
// share button pop back up.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "ui/shell/QVShareManager.h"


class QWidget;

class QVShareViewController : public QObject {
    Q_OBJECT

public:
    explicit QVShareViewController(QObject* parent = nullptr);
    ~QVShareViewController() override;

    // Makes the picture file for a program (the window's prepare handler).
    void setPrepareImagesHandler(QVShareManager::PrepareImages handler) { prepare_ = std::move(handler); }
    // The "Export Image..." item.
    void setExportToImageCallback(std::function<void()> callback) { exportToImage_ = std::move(callback); }
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
    // The programs offered (the installed ones opening TIFF files unless set).
    void setPrograms(std::vector<QVDesktopProgram> programs) { programs_ = std::move(programs); }
    // Starts a program on the file made for it (the share manager's `openFile` unless set).
    void setOpener(std::function<bool(const QString& file, const QVDesktopProgram&)> opener) {
        opener_ = std::move(opener);
    }

    // Shows the view under `view` (the share button).
    void showFromView(QWidget* view);
    void dismiss();
    bool isShown() const;
    QMenu* menu() const { return menu_; }

    // "Open in" menus of the File menu and the share view: one item per program; choosing one
    // prepares the picture and starts the program on it.
    static void fillProgramsMenu(QMenu* menu, const std::vector<QVDesktopProgram>& programs,
                                 std::function<void(const QVDesktopProgram&)> chosen);

private:
    void openIn(const QVDesktopProgram& program);

    QPointer<QMenu> menu_;
    QVShareManager::PrepareImages prepare_;
    std::function<void()> exportToImage_, closeHandler_;
    std::optional<std::vector<QVDesktopProgram>> programs_;
    std::function<bool(const QString&, const QVDesktopProgram&)> opener_;
};
