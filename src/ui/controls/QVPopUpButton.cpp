/*
 * Connects a button to a menu it does not own: a press opens the menu, a chosen item passes
 * through onPopUpMenuItem to the selection, whose callback sets the title, and then the action is
 * sent. The button's pressed look lasts until the menu reports that it is hiding.
 */
#include "ui/controls/QVPopUpButton.h"

#include <QMouseEvent>

QVPopUpButton::QVPopUpButton(QWidget* parent)
    : QVButton(parent), selection_([this](const QString& title) { setTitle(title); }) {}

void QVPopUpButton::setPopUpMenu(QMenu* menu) {
    // Dropping the old connection keeps a replaced menu from releasing this button, and lets
    // awakeFromNib pass the same menu again without connecting it twice.
    if (closeConnection_) disconnect(closeConnection_);
    selection_.setMenu(menu);
    if (menu) closeConnection_ = connect(menu, &QMenu::aboutToHide, this, [this] { menuDidClose(); });
}

void QVPopUpButton::awakeFromNib() {
    QMenu* menu = selection_.menu();
    setPopUpMenu(menu);
    if (menu && !menu->actions().isEmpty()) setSelectedItem(menu->actions().first());
    setAlignment(Qt::AlignLeft);
}

void QVPopUpButton::onPopUpMenuItem(QAction* sender) {
    if (!selection_.contains(sender)) return;
    // The selection changes before the action goes out, so the receiver reads the new item and
    // tag.
    setSelectedItem(sender);
    sendAction();
}

QAction* QVPopUpButton::addItem(const QString& title, std::int64_t tag) {
    QMenu* menu = selection_.menu();
    if (!menu) return nullptr;
    QAction* item = menu->addAction(title);
    item->setData(QVariant::fromValue<qlonglong>(tag));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item] { onPopUpMenuItem(item); });
    return item;
}

QPoint QVPopUpButton::popUpOrigin() const { return mapToGlobal(rect().topLeft()); }

void QVPopUpButton::mousePressEvent(QMouseEvent* event) {
    QMenu* menu = selection_.menu();
    if (!buttonEnabled() || !menu) return;
    if (!rect().contains(event->position().toPoint())) return;
    QVButton::mousePressEvent(event);
    // popup returns at once and places the selected item, if there is one, at the origin.
    menu->popup(popUpOrigin(), selection_.itemWithSelectedTag());
}

void QVPopUpButton::menuDidClose() {
    // An open menu grabs the mouse, so the button may not get the release that would end its
    // press; the closing menu ends it here.
    endTracking();
    setPushed(false);
}
