#pragma once
// A button that pops up a menu and shows the chosen item's title. Items carry their tag in
// QAction::data() (a 64-bit integer); the chosen item is checked, the one before it unchecked.
// Choosing in code (setSelectedItem, selectItemWithTag) never sends the action; choosing from the
// menu (onPopUpMenuItem) does. The menu pops up without blocking; the button stops looking
// pressed when it closes. The menu is not owned.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <cstdint>

#include "ui/controls/QVButton.h"
#include "ui/services/QVSMenuSelection.h"

class QVPopUpButton : public QVButton {
    Q_OBJECT

public:
    explicit QVPopUpButton(QWidget* parent = nullptr);

    void setPopUpMenu(QMenu* menu);
    QMenu* popUpMenu() const { return selection_.menu(); }
    // The first item becomes the chosen one; the title aligns left.
    void awakeFromNib();
    void setSelectedItem(QAction* item) { selection_.setSelectedItem(item); }
    QAction* selectedItem() const { return selection_.selectedItem(); }
    std::int64_t selectedTag() const { return selection_.selectedTag(); }
    // A tag no item has changes nothing.
    void selectItemWithTag(std::int64_t tag) { selection_.selectItemWithTag(tag); }
    // The action of the menu's items: items of another menu, or none, are ignored.
    void onPopUpMenuItem(QAction* sender);
    // Adds an item with a tag whose choice goes through onPopUpMenuItem.
    QAction* addItem(const QString& title, std::int64_t tag);
    // Where the chosen item is placed when the menu pops up (the top-left corner, in global coordinates).
    QPoint popUpOrigin() const;


protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void menuDidClose();

    QVSMenuSelection selection_;
    QMetaObject::Connection closeConnection_;
};
