/*
 * Builds the main menu from a table of commands and keeps each item's enabled state and check mark
 * in step with the handlers and validators. The constructor walks the table once, making menus and
 * items and connecting their signals. A chosen item goes through perform(), which validates it
 * again and then calls the handler registered for its command. Validation runs at several moments
 * (a menu opening, a shortcut being pressed, a handler or validator being set), and these all end
 * in validateItem(), the one place that decides an item's state.
 */
#include "ui/shell/QVMainMenu.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>

#include "ui/shell/QVMenu.h"

namespace {

// One line of the main menu: a menu (title, tag), an item of the current menu (its command), a
// separator, or the end of a submenu.
struct Entry {
    enum Kind { Menu, Item, Separator, Submenu, EndSubmenu } kind;
    const char* title = "";
    qint64 tag = 0;
    QVCommand command = QVCommand::About;
};

// The list is flat and its order is the structure: an item belongs to the last menu or submenu
// opened before it, and a submenu must be closed by its own end entry before its parent goes on.
std::vector<Entry> layout() {
    using E = Entry;
    using C = QVCommand;
    // The title stays empty because an item's text comes from its command's spec. An item without
    // a tag gets 0.
    auto item = [](C command, qint64 tag = 0) { return E{E::Item, "", tag, command}; };
    return {
        {E::Menu, "Orvane HDR Pro", QVMainMenu::kApplicationMenuTag},
        item(C::About),
        {E::Separator},
        item(C::InstallPlugins, QVMainMenu::kInstallPluginsItemTag),
        {E::Separator},
        item(C::Quit),

        {E::Menu, "File", QVMainMenu::kFileMenuTag},
        item(C::NewDocument),
        item(C::OpenDocument),
        {E::Submenu, "Open Recent", QVMainMenu::kOpenRecentItemTag},
        {E::EndSubmenu},
        {E::Separator},
        item(C::Close),
        item(C::Save),
        item(C::SaveAs),
        item(C::Revert, QVMainMenu::kExportAnchorItemTag),
        {E::Separator},
        item(C::ShowCurrentFile),
        item(C::ShowPresetsFolder),
        {E::Separator},
        item(C::PageSetup),
        item(C::Print),

        {E::Menu, "Edit"},
        item(C::Undo),
        item(C::Redo),

        {E::Menu, "View", QVMainMenu::kViewMenuTag},
        item(C::ZoomIn),
        item(C::ZoomOut),
        item(C::ActualSize),
        item(C::FitToScreen),
        item(C::FullScreenPreview),
        {E::Separator, "", 1},
        item(C::ShowNavigator, 4456554),
        item(C::ShowClipping, 1381139662),
        item(C::DetailedCompare, 213),
        item(C::SwitchCompare),
        {E::Separator},
        item(C::SidePanel),
        item(C::Styles, 514000),
        item(C::SingleViewMode),
        {E::Submenu, "Background", 7},
        {E::EndSubmenu},

        {E::Menu, "Layers", QVMainMenu::kLayersMenuTag},
        item(C::ShowMask, QVMainMenu::kShowMaskItemTag),
        item(C::DuplicateLayer),
        item(C::UseOriginalSource),
        {E::Separator},
        item(C::CopySettings),
        item(C::PasteSettings),
        {E::Separator},
        item(C::InvertMask),
        item(C::ClearMask),
        item(C::FillMask),
        item(C::LuminosityMask),
        item(C::CopyMask),
        item(C::PasteMask),
        {E::Separator},
        item(C::IncreaseBrushSize),
        item(C::DecreaseBrushSize),
        item(C::IncreaseBrushSoftness),
        item(C::DecreaseBrushSoftness),
        item(C::SmartErase),

        {E::Menu, "Image", QVMainMenu::kImageMenuTag},
        item(C::RotateLeft, QVMainMenu::kFirstRotationItemTag),
        item(C::RotateRight),
        {E::Separator},
        item(C::Crop),

        {E::Menu, "Help", QVMainMenu::kHelpMenuTag},
        item(C::Help, QVMainMenu::kHelpItemTag),
        item(C::Welcome, QVMainMenu::kWelcomeItemTag),
        item(C::Support),
        item(C::Acknowledgements),
    };
}

}  // namespace

QVMainMenu::QVMainMenu(QObject* parent) : QObject(parent), bar_(new QMenuBar) {
    // `menu` receives the next entry and `top` is the bar's menu around it. The end of a submenu
    // returns to `top`, not to the direct parent, so the table can nest submenus one level deep
    // only.
    QMenu* menu = nullptr;
    QMenu* top = nullptr;
    for (const Entry& e : layout()) {
        switch (e.kind) {
            case Entry::Menu: {
                top = menu = new QVMenu(e.title, bar_);
                // The tag is set on the action that stands for the menu in the bar, not on the
                // menu itself; submenus below do the same.
                QVSetMenuItemTag(bar_->addMenu(menu), e.tag);
                break;
            }
            case Entry::Submenu: {
                auto* sub = new QVMenu(e.title, menu);
                QVSetMenuItemTag(menu->addMenu(sub), e.tag);
                menu = sub;
                break;
            }
            case Entry::EndSubmenu:
                menu = top;
                break;
            case Entry::Separator:
                QVSetMenuItemTag(menu->addSeparator(), e.tag);
                break;
            case Entry::Item: {
                const QVCommandSpec& spec = QVCommandSpecOf(e.command);
                auto* item = new QVMenuItem(spec.title, spec.action, e.tag, menu);
                if (!spec.shortcuts.isEmpty()) item->setShortcuts(spec.shortcuts);
                if (!spec.shownKey.isEmpty()) QVSetMenuItemShownKey(item, spec.shownKey);
                menu->addAction(item);
                break;
            }
        }
        // By now `menu` is the menu just made. The lambda copies the pointer, so later entries
        // that move `menu` on do not change which one it validates.
        if (e.kind == Entry::Menu || e.kind == Entry::Submenu)
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    }
    // This runs once, over the items the table made; an action added to a menu later is not
    // connected here. Menu titles and separators have no command to perform.
    for (QAction* item : allItems())
        if (!item->menu() && !item->isSeparator())
            connect(item, &QAction::triggered, this, [this, item] { perform(item); });
    // No handler is registered yet, so this leaves the command items disabled until setHandler()
    // is called for them.
    validate();
    // The override event goes to whichever object has the focus, so the filter sits on the
    // application to see it wherever it is sent.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool QVMainMenu::eventFilter(QObject* watched, QEvent* event) {
    // Qt asks the focus object whether it overrides a key before it matches the key against the
    // shortcuts of enabled actions only.
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (QAction* item : allItems())
            if (!item->menu() && item->shortcuts().contains(pressed)) validateItem(item);
    }
    // The event is not taken: validation only refreshes the items, and Qt goes on to match the
    // shortcut itself.
    return QObject::eventFilter(watched, event);
}

QVMainMenu::~QVMainMenu() {
    // The bar belongs to the window it was handed to; one never handed over goes with the menu.
    if (bar_ && !bar_->parent()) delete bar_.data();
}

QMenu* QVMainMenu::menuWithTag(qint64 tag) const { return QVSubmenuWithTag(bar_, tag); }

QMenu* QVMainMenu::openRecentMenu() const { return QVSubmenuWithTag(fileMenu(), kOpenRecentItemTag); }

// Lists each title item of the bar, followed by the items of its menu. The list is empty once the
// bar has been destroyed, so callers need no check of their own.
QList<QAction*> QVMainMenu::allItems() const {
    QList<QAction*> all;
    if (!bar_) return all;
    for (QAction* a : bar_->actions()) {
        all << a;
        all << QVAllItems(a->menu());
    }
    return all;
}

QAction* QVMainMenu::item(QVCommand command) const { return itemWithAction(QVActionOf(command)); }

// Searches in menu order, so the first of several items with the same action is the one found.
QAction* QVMainMenu::itemWithAction(const QString& action) const {
    for (QAction* a : allItems())
        if (QVMenuItemAction(a) == action) return a;
    return nullptr;
}

void QVMainMenu::setHandler(QVCommand command, Handler handler) {
    if (handler) handlers_.insert(command, std::move(handler));
    else handlers_.remove(command);
    // Whether a handler exists decides whether the item can be enabled, so the item is brought up
    // to date at once and does not wait for its menu to open.
    if (QAction* found = item(command)) validateItem(found);
}

bool QVMainMenu::perform(QAction* item) {
    if (!item) return false;
    // The state may have changed since the last validation, so an item that still looks enabled
    // can be refused here.
    validateItem(item);
    if (!item->isEnabled()) return false;
    const auto command = QVCommandOfAction(QVMenuItemAction(item));
    // An action that names no command and a command without a handler both end at the same answer,
    // false.
    auto it = command ? handlers_.find(*command) : handlers_.end();
    if (it == handlers_.end()) return false;
    Handler handler = it.value();  // the handler may replace itself
    handler(item);
    return true;
}

void QVMainMenu::addValidator(Validator validator) {
    validators_.push_back(std::move(validator));
    // The new validator may change the state of items already shown, so all are asked again.
    validate();
}

void QVMainMenu::validate() {
    for (QAction* item : allItems()) validateItem(item);
}

void QVMainMenu::validateMenu(QMenu* menu) {
    for (QAction* item : QVAllItems(menu)) validateItem(item);
}

void QVMainMenu::validateItem(QAction* item) {
    if (!item || item->isSeparator()) return;
    const QString action = QVMenuItemAction(item);
    if (item->menu() && action.isEmpty()) return;  // a submenu's title item
    const auto command = QVCommandOfAction(action);
    QVItemValidation result;
    // Without a handler the item is disabled and the loop stops before asking a single validator,
    // which leaves its check mark alone.
    result.enabled = command && handlers_.contains(*command);
    for (const Validator& v : validators_) {
        // The first refusal ends the loop, so no later validator can enable the item again. If the
        // answers are enabled and checked, then disabled, then enabled and unchecked, the third is
        // not asked: the item ends up disabled and checked.
        if (!result.enabled) break;
        if (auto answer = v(item)) {
            result.enabled = answer->enabled;
            if (answer->checked) result.checked = answer->checked;
        }
    }
    item->setEnabled(result.enabled);
    // A submenu's own item opens it and shows no check mark.
    if (result.checked && !item->menu()) {
        // An item becomes checkable with the first answer that carries a check mark, so plain
        // commands show none.
        item->setCheckable(true);
        item->setChecked(*result.checked);
    }
}
