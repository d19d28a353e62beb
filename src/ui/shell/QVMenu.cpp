/*
 * Titles menus and items from localisation keys and stores each item's tag and action name as
 * dynamic properties on the QAction. The free functions therefore work on any QAction, not just a
 * QVMenuItem. Submenu lookups build on the search by tag, which looks only at a menu's or bar's
 * direct items. A shown key shares the action's text with the title, divided by a tab.
 */
#include "ui/shell/QVMenu.h"

#include "effects/QVEffectsSupport.h"

namespace {
constexpr const char* kTagProperty = "qvTag";
constexpr const char* kActionProperty = "qvAction";
}  // namespace

QString QVLocalizedText(std::string_view key) { return QString::fromStdString(QVLocalizedString(key)); }

QVMenu::QVMenu(const QString& titleKey, QWidget* parent) : QMenu(parent) { setTitle(titleKey); }

void QVMenu::setTitle(const QString& key) { QMenu::setTitle(QVLocalizedText(key.toStdString())); }

QVMenuItem::QVMenuItem(const QString& titleKey, const QString& action, qint64 tag, QObject* parent) : QAction(parent) {
    setTitle(titleKey);
    QVSetMenuItemAction(this, action);
    QVSetMenuItemTag(this, tag);
}

void QVMenuItem::setTitle(const QString& key) { QAction::setText(QVLocalizedText(key.toStdString())); }

// The old key is cut off first, so a repeated call replaces it: "Fit\tF" with key "G" becomes
// "Fit\tG", and an empty key leaves "Fit".
void QVSetMenuItemShownKey(QAction* item, const QString& key) {
    if (!item) return;
    // QMenu draws the text after a tab in the shortcut column.
    const QString title = QVMenuItemTitle(item);
    item->setText(key.isEmpty() ? title : title + '\t' + key);
}

QString QVMenuItemTitle(const QAction* item) { return item ? item->text().section('\t', 0, 0) : QString(); }

qint64 QVMenuItemTag(const QAction* item) { return item ? item->property(kTagProperty).toLongLong() : 0; }

void QVSetMenuItemTag(QAction* item, qint64 tag) {
    if (item) item->setProperty(kTagProperty, QVariant::fromValue<qint64>(tag));
}

QString QVMenuItemAction(const QAction* item) { return item ? item->property(kActionProperty).toString() : QString(); }

void QVSetMenuItemAction(QAction* item, const QString& action) {
    if (item) item->setProperty(kActionProperty, action);
}

// A missing property reads as 0, so searching for tag 0 also finds the first item that was never
// tagged.
QAction* QVItemWithTag(const QMenu* menu, qint64 tag) {
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
        if (QVMenuItemTag(a) == tag) return a;
    return nullptr;
}

QAction* QVItemWithTag(const QMenuBar* bar, qint64 tag) {
    if (!bar) return nullptr;
    for (QAction* a : bar->actions())
        if (QVMenuItemTag(a) == tag) return a;
    return nullptr;
}

QMenu* QVSubmenuWithTag(const QMenuBar* bar, qint64 tag) {
    QAction* item = QVItemWithTag(bar, tag);
    return item ? item->menu() : nullptr;
}

QMenu* QVSubmenuWithTag(const QMenu* menu, qint64 tag) {
    QAction* item = QVItemWithTag(menu, tag);
    return item ? item->menu() : nullptr;
}

QList<QAction*> QVAllItems(const QMenu* menu) {
    QList<QAction*> all;
    if (!menu) return all;
    for (QAction* a : menu->actions()) {
        all << a;
        // A submenu's own item precedes its contents: A holding B and C, followed by D, gives A,
        // B, C, D.
        if (a->menu()) all << QVAllItems(a->menu());
    }
    return all;
}
