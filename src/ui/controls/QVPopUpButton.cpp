#include "ui/controls/QVPopUpButton.h"

#include <QMouseEvent>

QVPopUpButton::QVPopUpButton(QWidget* parent) : QVButton(parent) {}

void QVPopUpButton::setPopUpMenu(QMenu* menu) {
    if (closeConnection_) disconnect(closeConnection_);
    menu_ = menu;
    if (menu) closeConnection_ = connect(menu, &QMenu::aboutToHide, this, [this] { menuDidClose(); });
}

void QVPopUpButton::awakeFromNib() {
    setPopUpMenu(menu_);
    if (menu_ && !menu_->actions().isEmpty()) setSelectedItem(menu_->actions().first());
    setAlignment(Qt::AlignLeft);
}

void QVPopUpButton::setSelectedItem(QAction* item) {
    if (item == selectedItem_) return;
    if (selectedItem_) selectedItem_->setChecked(false);
    selectedItem_ = item;
    if (!item) return;
    item->setCheckable(true);
    item->setChecked(true);
    selectedTag_ = tagOf(item);
    setTitle(item->text());
}

void QVPopUpButton::selectItemWithTag(std::int64_t tag) {
    if (!menu_) return;
    for (QAction* item : menu_->actions())
        if (tagOf(item) == tag) return setSelectedItem(item);
}

void QVPopUpButton::onPopUpMenuItem(QAction* sender) {
    if (!sender || !menu_ || !menu_->actions().contains(sender)) return;
    setSelectedItem(sender);
    sendAction();
}

QAction* QVPopUpButton::addItem(const QString& title, std::int64_t tag) {
    if (!menu_) return nullptr;
    QAction* item = menu_->addAction(title);
    item->setData(QVariant::fromValue<qlonglong>(tag));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item] { onPopUpMenuItem(item); });
    return item;
}

QPoint QVPopUpButton::popUpOrigin() const { return mapToGlobal(rect().topLeft()); }

void QVPopUpButton::mousePressEvent(QMouseEvent* event) {
    if (!buttonEnabled() || !menu_) return;
    if (!rect().contains(event->position().toPoint())) return;
    QVButton::mousePressEvent(event);
    QAction* shown = nullptr;
    for (QAction* item : menu_->actions())
        if (!shown && tagOf(item) == selectedTag_) shown = item;
    menu_->popup(popUpOrigin(), shown);
}

void QVPopUpButton::menuDidClose() {
    endTracking();
    setPushed(false);
}
