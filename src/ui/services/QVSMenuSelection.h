#pragma once
// The chosen item of a pop-up menu, by tag: the chosen item is checked, the one before it
// unchecked, and the owner is told the new title. Items carry their tag in QAction::data() (a
// 64-bit integer). Shared by the pop-up buttons; choosing here never sends an action.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

class QVSMenuSelection {
public:
    explicit QVSMenuSelection(std::function<void(const QString&)> setTitle) : setTitle_(std::move(setTitle)) {}

    void setMenu(QMenu* menu) { menu_ = menu; }
    QMenu* menu() const { return menu_; }
    // Nothing when given the item already chosen.
    void setSelectedItem(QAction* item);
    QAction* selectedItem() const { return selectedItem_; }
    std::int64_t selectedTag() const { return selectedTag_; }
    // A tag no item has changes nothing.
    void selectItemWithTag(std::int64_t tag);
    // The first item of the menu with the chosen tag (the one placed under the pointer), or none.
    QAction* itemWithSelectedTag() const;
    bool contains(const QAction* item) const;

    static std::int64_t tagOf(const QAction* item) { return item ? item->data().toLongLong() : 0; }

private:
    std::function<void(const QString&)> setTitle_;
    QPointer<QMenu> menu_;
    QPointer<QAction> selectedItem_;
    std::int64_t selectedTag_ = 0;
};
