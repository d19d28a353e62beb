/*
 * Moves the check mark to the newly chosen item, remembers its tag and hands its title to the
 * owner's callback.
 */
#include "ui/services/QVSMenuSelection.h"

void QVSMenuSelection::setSelectedItem(QAction* item) {
    if (item == selectedItem_) return;
    if (selectedItem_) selectedItem_->setChecked(false);
    selectedItem_ = item;
    // Clearing the choice leaves selectedTag_ and the owner's title as they were.
    if (!item) return;
    item->setCheckable(true);
    item->setChecked(true);
    // Kept apart from the item, so itemWithSelectedTag can still find a match after the menu is
    // replaced.
    selectedTag_ = tagOf(item);
    if (setTitle_) setTitle_(item->text());
}

void QVSMenuSelection::selectItemWithTag(std::int64_t tag) {
    if (!menu_) return;
    for (QAction* item : menu_->actions())
        if (tagOf(item) == tag) return setSelectedItem(item);
}

QAction* QVSMenuSelection::itemWithSelectedTag() const {
    if (!menu_) return nullptr;
    for (QAction* item : menu_->actions())
        if (tagOf(item) == selectedTag_) return item;
    return nullptr;
}

bool QVSMenuSelection::contains(const QAction* item) const {
    return item && menu_ && menu_->actions().contains(const_cast<QAction*>(item));
}
