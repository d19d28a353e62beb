#pragma once
// The shared services' pop-up button: pops up its menu (without blocking) at its top-left corner
// with the chosen item under the pointer, and shows the chosen item's title. Choosing an item
// from the menu sends the action; selectItemWithTag shows a model value and sends nothing.

#include <QMenu>

#include "ui/services/QVAbstractButton.h"
#include "ui/services/QVSMenuSelection.h"

class QVSPopUpButton : public QVAbstractButton {
    Q_OBJECT

public:
    explicit QVSPopUpButton(QWidget* parent = nullptr);

    // Not owned. Every item of the menu, now and later, chooses through the button.
    void setPopUpMenu(QMenu* menu);
    QMenu* popUpMenu() const { return selection_.menu(); }
    void selectItemWithTag(std::int64_t tag) { selection_.selectItemWithTag(tag); }
    std::int64_t selectedTag() const { return selection_.selectedTag(); }
    QAction* selectedItem() const { return selection_.selectedItem(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QVSMenuSelection selection_;
    QMetaObject::Connection triggered_, closed_;
};
