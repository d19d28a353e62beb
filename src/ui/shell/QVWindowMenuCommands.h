#pragma once
// The main window's part of the main menu: the handlers of the commands the window answers, the
// rule of every item it decides, and the items built at run time (export, Open In, the
// background, blend, source-image and texture-mapping submenus, the colour-temperature item).
// The commands act through the window's behaviour; this object keeps no state of its own besides
// the menu it was installed in.
//
// Main thread.

#include <QObject>
#include <QPointer>
#include <optional>

#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMenuValidation.h"

class QAction;
class QMenu;
class QVMainWindowBehaviour;

class QVWindowMenuCommands : public QObject {
public:
    explicit QVWindowMenuCommands(QVMainWindowBehaviour& window, QObject* parent = nullptr);

    void install(QVMainMenu& menu);
    // What the rules read, from the window as it is now.
    QVMenuState menuState() const;
    // Whether the item is enabled (and checked) by the window's rules; none for the items the
    // window has no rule for.
    std::optional<QVItemValidation> validation(QAction* item) const;
    // The Source Image submenu for the document's frames (after every load).
    void rebuildSourceImageMenu();

private:
    // The View item that shows or hides the colour-temperature group, titled for what it does.
    void createColorTemperatureIfNeeded(QMenu& view);
    void updateTitleForHideColorTemperature();

    QVMainWindowBehaviour& b_;
    QPointer<QVMainMenu> menu_;
};
