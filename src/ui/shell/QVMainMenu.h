#pragma once
// The application's main menu: the menus and items with the tags and action names code finds
// them by (the main menu's layout lives here as a table of commands, whose titles, shortcuts and
// action names come from the command table). Each command has at most one handler, set by
// whoever answers it (the application, the main window, its children); an item without a handler
// is disabled. Validators decide, before a menu opens, before an item's
// shortcut is taken and whenever the state they read changes, whether an item is enabled and
// whether it carries a check mark.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "ui/shell/QVCommands.h"

class QAction;
class QMenu;
#include <QMenuBar>

struct QVItemValidation {
    bool enabled = true;
    std::optional<bool> checked;  // none: the check mark is left as it is
};

class QVMainMenu : public QObject {
public:
    // Tags of the main menu's items (main-menu level unless said otherwise).
    static constexpr qint64 kApplicationMenuTag = 170913133409;
    static constexpr qint64 kInstallPluginsItemTag = 170913133442;  // application menu
    static constexpr qint64 kFileMenuTag = 4;
    static constexpr qint64 kOpenRecentItemTag = 277;  // File menu
    static constexpr qint64 kExportAnchorItemTag = 8;  // File menu
    static constexpr qint64 kViewMenuTag = 6;
    static constexpr qint64 kLayersMenuTag = 400000;
    static constexpr qint64 kShowMaskItemTag = 401301;  // Layers menu
    static constexpr qint64 kImageMenuTag = 1382541502;
    static constexpr qint64 kFirstRotationItemTag = 43534534534;  // Image menu
    static constexpr qint64 kHelpMenuTag = 7;
    static constexpr qint64 kHelpItemTag = 986645;     // Help menu
    static constexpr qint64 kWelcomeItemTag = 986646;  // Help menu

    explicit QVMainMenu(QObject* parent = nullptr);
    ~QVMainMenu() override;

    // The bar; handed to the main window, which then owns it.
    QMenuBar* menuBar() const { return bar_; }
    QMenu* menuWithTag(qint64 tag) const;
    QMenu* fileMenu() const { return menuWithTag(kFileMenuTag); }
    QMenu* openRecentMenu() const;
    QMenu* helpMenu() const { return menuWithTag(kHelpMenuTag); }
    // The first item of the command, anywhere in the menu; null when there is none.
    QAction* item(QVCommand command) const;
    // The same by the action name the item carries.
    QAction* itemWithAction(const QString& action) const;
    QList<QAction*> allItems() const;

    using Handler = std::function<void(QAction* item)>;
    // Replaces the command's handler; an empty one removes it.
    void setHandler(QVCommand command, Handler handler);
    bool hasHandler(QVCommand command) const { return handlers_.contains(command); }
    // Sends the item's command to its handler when the item is enabled; answers whether it ran.
    bool perform(QAction* item);
    bool perform(QVCommand command) { return perform(item(command)); }

    // A validator answers for the items it knows (none for the others); every answer must allow
    // an item for it to be enabled, and the last answer with a check mark sets it.
    using Validator = std::function<std::optional<QVItemValidation>(QAction* item)>;
    void addValidator(Validator validator);
    // Validates every item now.
    void validate();
    void validateMenu(QMenu* menu);

protected:
    // A key combination validates the items it is the shortcut of before Qt looks for an
    // enabled one, as a menu opening does: the state they read may have changed since.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void validateItem(QAction* item);

    QPointer<QMenuBar> bar_;
    QHash<QVCommand, Handler> handlers_;
    std::vector<Validator> validators_;
};
