#pragma once
// The main window's part of the main menu: the handlers of the commands the window answers, the
// rule of every item it decides, and the items built at run time (export, Open In, the
// background, blend, source-image and texture-mapping submenus, the colour-temperature item).
// The commands act through the window's behaviour; this object keeps no state of its own besides
// the menu it was installed in.
//
// Main thread.

#include <QHash>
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

    // Sets the menu's handlers of the window's commands, its rules and its run-time items.
    void install(QVMainMenu& menu);
    // Gives the command as its item would (`item`: the item chosen, if any), whether or not a menu
    // shows it; false for a command the window doesn't answer. The single keys that name a menu
    // command give it here.
    bool run(QVCommand command, QAction* item = nullptr);
    // What the rules read, from the window as it is now.
    QVMenuState menuState() const;
    // Whether the item is enabled (and checked) by the window's rules; none for the items the
    // window has no rule for.
    std::optional<QVItemValidation> validation(QAction* item) const;
    // The Source Image submenu for the document's frames (after every load).
    void rebuildSourceImageMenu();

private:
    void defineActions();
    // The View item that shows or hides the colour-temperature group, titled for what it does.
    void createColorTemperatureIfNeeded(QMenu& view);
    void updateTitleForHideColorTemperature();

    QVMainWindowBehaviour& b_;
    QPointer<QVMainMenu> menu_;
    QHash<QVCommand, QVMainMenu::Handler> actions_;
};
