/*
 * Base behaviour shared by the panel's cells: it merges the enable inputs into one state and
 * reports its changes, forwards the left and right actions, switches the name field between
 * display and editing, and paints the group background. The enable setters all go through
 * changeEnabled, so subclasses and listeners hear only of real changes.
 */
#include "ui/panels/QVCellView.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPainter>

#include "effects/QVEffectsSupport.h"

QVCellView::QVCellView(QWidget* parent) : QWidget(parent) {}

QVCellView::~QVCellView() = default;

void QVCellView::sendLeftAction() {
    if (target_ && leftItemAction_) leftItemAction_(this);
}

void QVCellView::sendRightAction() {
    if (target_ && rightItemAction_) rightItemAction_(this);
}

// Compares the combined state before and after the change, so an input that leaves the result as
// it was causes no notification. The subclass hook runs before the signal.
void QVCellView::changeEnabled(const std::function<void()>& change) {
    const bool before = isCellEnabled();
    change();
    if (isCellEnabled() != before) {
        cellEnabledDidChange();
        emit cellEnabledChanged(isCellEnabled());
    }
}

void QVCellView::setCellEnabled(bool enabled) {
    changeEnabled([&] { enabled_ = enabled; });
}

void QVCellView::bindEnabled2(bool bound) {
    changeEnabled([&] { enabled2Bound_ = bound; });
}

void QVCellView::setEnabled2(bool enabled) {
    changeEnabled([&] { enabled2_ = enabled; });
}

// The cell's own enabled value stays as last set; only the second input and the item are let go.
void QVCellView::unbindAll() {
    bindEnabled2(false);
    setItem(nullptr);
}

void QVCellView::setOnGroupBackground(bool v) {
    if (onGroupBackground_ == v) return;
    onGroupBackground_ = v;
    update();
}

bool QVCellView::isEditing() const { return textField_ && !textField_->isReadOnly(); }

void QVCellView::setEditing(bool editing) {
    if (!textField_) return;
    if (editing) savedName_ = textField_->text();
    // Must precede the palette update: textColor asks isEditing, which reads this flag.
    textField_->setReadOnly(!editing);
    QPalette palette = textField_->palette();
    palette.setColor(QPalette::Text, textColor());
    textField_->setPalette(palette);
    if (editing) {
        textField_->setFocus(Qt::MouseFocusReason);
        textField_->selectAll();
    } else {
        textField_->deselect();
        textField_->clearFocus();
    }
}

QColor QVCellView::textColor() const { return isEditing() ? QColor(Qt::black) : QColor(Qt::white); }

void QVCellView::paintEvent(QPaintEvent*) {
    if (!onGroupBackground_) return;
    QPainter p(this);
    // The strip is inset by 6 pixels on both sides: a cell 289 wide is filled from x = 6 over 277
    // pixels.
    p.fillRect(QRect(6, 0, width() - 12, height()), groupBackgroundColor());
}

void QVCellView::contextMenuEvent(QContextMenuEvent* event) {
    // A name being typed keeps the mouse: no menu may steal the edit.
    if (isEditing()) {
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}
