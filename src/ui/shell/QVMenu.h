#pragma once
// Menus and items that localise their own titles (titles are localisation keys), each item with
// the integer tag code finds it by and the action name ("openDocument:") it stands for.
//
// `QVLocalizedText` is the window's one way from a key to the text shown.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <string_view>

QString QVLocalizedText(std::string_view key);

class QVMenu : public QMenu {
public:
    explicit QVMenu(const QString& titleKey = {}, QWidget* parent = nullptr);
    // Shows the localised text of `key`.
    void setTitle(const QString& key);
};

class QVMenuItem : public QAction {
public:
    QVMenuItem(const QString& titleKey, const QString& action, qint64 tag = 0, QObject* parent = nullptr);
    // Shows the localised text of `key`.
    void setTitle(const QString& key);
    // Shown as given, without localisation.
    void setAttributedTitle(const QString& text) { QAction::setText(text); }
};

// Names `key` in the item's shortcut column without making it a shortcut: a single key the window
// answers by itself (Qt would otherwise take it from the window). Empty removes it.
void QVSetMenuItemShownKey(QAction* item, const QString& key);
// The title without the named key.
QString QVMenuItemTitle(const QAction* item);

// The tag and action of an item (0 and empty for items made elsewhere).
qint64 QVMenuItemTag(const QAction* item);
void QVSetMenuItemTag(QAction* item, qint64 tag);
QString QVMenuItemAction(const QAction* item);
void QVSetMenuItemAction(QAction* item, const QString& action);
// The first item of the menu (not its submenus) with the tag, or null.
QAction* QVItemWithTag(const QMenu* menu, qint64 tag);
QAction* QVItemWithTag(const QMenuBar* bar, qint64 tag);
// The submenu of that item, or null.
QMenu* QVSubmenuWithTag(const QMenuBar* bar, qint64 tag);
QMenu* QVSubmenuWithTag(const QMenu* menu, qint64 tag);
// Every item of the menu and of its submenus, depth first.
QList<QAction*> QVAllItems(const QMenu* menu);
