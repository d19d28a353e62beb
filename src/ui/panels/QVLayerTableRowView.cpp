/*
 * Paints a table row's background, selection and optional separator, and opens its context menu.
 * Right click and Control-click both go through the function held by menuPresenter, while other
 * presses are left to the parent.
 */
#include "ui/panels/QVLayerTableRowView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/QVImageLibrary.h"
#include "ui/panels/QVPanelsImages.h"

QVLayerTableRowView::QVLayerTableRowView(QWidget* parent) : QWidget(parent) { QVRegisterPanelsImages(); }

std::function<void(QMenu*, QPoint)>& QVLayerTableRowView::menuPresenter() {
    // All rows share this function and get it by reference, so assigning to it changes how every
    // row opens its menu. The default, popup, returns without waiting for a choice.
    static std::function<void(QMenu*, QPoint)> presenter = [](QMenu* menu, QPoint at) { menu->popup(at); };
    return presenter;
}

void QVLayerTableRowView::setDrawsSeparator(bool v) {
    drawsSeparator_ = v;
    update();
}

void QVLayerTableRowView::setSelected(bool v) {
    if (v == selected_) return;
    selected_ = v;
    update();
}

void QVLayerTableRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), selected_ ? selectionColor() : backgroundColor());
    if (drawsSeparator_) {
        const QPixmap separator = QVImageLibrary::imageNamed("outline_header_separator");
        // The height is in logical pixels: an image 2 pixels high at a scale of 2 is drawn 1 high
        // along the bottom edge.
        const int h = static_cast<int>(separator.deviceIndependentSize().height());
        p.drawPixmap(QRect(0, height() - h, width(), h), separator, separator.rect());
    }
}

void QVLayerTableRowView::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_) menuPresenter()(menu_, event->globalPos());
    // Accepted even without a menu, so the request does not go on to the parent.
    event->accept();
}

void QVLayerTableRowView::mousePressEvent(QMouseEvent* event) {
    // Control-click is the right click of a one-button mouse.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        if (menu_) menuPresenter()(menu_, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    event->ignore();  // the table selects and drags
}
