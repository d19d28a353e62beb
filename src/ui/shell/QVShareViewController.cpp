/*
 * Shows a popup menu below a view and passes the chosen row to a callback or a program.
 * `showFromView` builds a new menu each time and keeps it in the guarded pointer `menu_`, which
 * `dismiss` and `isShown` read. Choosing a program leads to `openIn`, which asks the prepare
 * handler for a file and starts the program when the paths arrive.
 */
#include "ui/shell/QVShareViewController.h"

#include <QIcon>
#include <QMenu>
#include <QWidget>

#include "effects/QVEffectsSupport.h"
#include "ui/shell/QVOverlayWindows.h"

namespace {

QString shareText(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

}  // namespace

QVShareViewController::QVShareViewController(QObject* parent) : QObject(parent) {}

// The menu's parent is the view, not this object, so it has to be deleted here. If the view went
// first, the guarded pointer is already null and the delete does nothing.
QVShareViewController::~QVShareViewController() { delete menu_.data(); }

void QVShareViewController::fillProgramsMenu(QMenu* menu, const std::vector<QVDesktopProgram>& programs,
                                             std::function<void(const QVDesktopProgram&)> chosen) {
    for (const QVDesktopProgram& p : programs) {
        QAction* item = menu->addAction(QIcon::fromTheme(p.icon), p.name);
        item->setData(p.id);
        // Program and callback are captured by value because the caller's list may be gone by the
        // time an item is chosen.
        QObject::connect(item, &QAction::triggered, menu, [chosen, p] {
            if (chosen) chosen(p);
        });
    }
}

void QVShareViewController::showFromView(QWidget* view) {
    dismiss();
    auto* menu = new QMenu(view);
    menu->setObjectName("QVShareView");
    // The chosen row reads in the window's orange.
    menu->setStyleSheet("QMenu::item:selected { color: rgb(252, 114, 3); }");
    QAction* exportItem = menu->addAction(shareText("Export Image..."));
    connect(exportItem, &QAction::triggered, this, [this] {
        if (exportToImage_) exportToImage_();
    });
    const std::vector<QVDesktopProgram> programs = programs_ ? *programs_ : QVShareManager::programsOpening("image/tiff");
    if (!programs.empty()) {
        menu->addSection(shareText("Open In"));
        fillProgramsMenu(menu, programs, [this](const QVDesktopProgram& p) { openIn(p); });
    }
    // Fires however the menu goes away: by a choice, a click elsewhere or `dismiss`.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        if (closeHandler_) closeHandler_();
    });
    menu_ = menu;
    menu->popup(view ? view->mapToGlobal(QPoint(0, view->height())) : QPoint());
}

void QVShareViewController::dismiss() {
    if (!menu_) return;
    QMenu* menu = menu_;
    // Cleared before `hide`, which can run the close handler: a handler that calls `dismiss` or
    // `isShown` then finds no menu. Deletion is deferred because the call may come from one of the
    // menu's own signals.
    menu_ = nullptr;
    menu->hide();
    menu->deleteLater();
}

bool QVShareViewController::isShown() const { return menu_ && menu_->isVisible(); }

void QVShareViewController::openIn(const QVDesktopProgram& program) {
    if (!prepare_) return;
    // Copied so that the callback does not need `this` and still works if the controller is
    // destroyed while the picture is being prepared.
    auto opener = opener_;
    prepare_([opener, program](const QStringList& paths) {
        // Nothing was made (the render or the write failed, and said so): nothing is started.
        if (paths.isEmpty()) return;
        const bool started = opener ? opener(paths.first(), program) : QVShareManager::openFile(paths.first(), program);
        if (started) QVRateWindow::runWindowIfNeeded();
    });
}
