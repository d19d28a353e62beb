#include "ui/bars/QVInfoBarZoomControlView.h"

#include <QAction>

#include "ui/bars/QVBarsSupport.h"
#include "ui/controls/QVButton.h"

QVInfoBarZoomControlView::~QVInfoBarZoomControlView() { delete zoomMenu_.data(); }

QVInfoBarZoomControlView* QVInfoBarZoomControlView::cell() {
    auto* c = new QVInfoBarZoomControlView;
    c->buildInterface(true);
    c->adoptField();
    // The field sits 2 points lower than the title (adjustSize); its text is drawn 2 points
    // higher in it, so the two texts share a line.
    c->valueLabel()->setTextMargins(0, 0, 0, 4);
    connect(c->valueLabel(), &QLineEdit::textEdited, c, [c] { c->controlTextDidChange(); });
    return c;
}

const std::vector<double>& QVInfoBarZoomControlView::predefinedZooms() const {
    static const std::vector<double> zooms = {25, 50, 100, 150, 200, 300};
    return zooms;
}

QMenu* QVInfoBarZoomControlView::zoomMenu() {
    if (!zoomMenu_) {
        zoomMenu_ = new QMenu;
        for (double zoom : predefinedZooms()) {
            QAction* item = zoomMenu_->addAction(QString::asprintf("%ld", long(zoom)) + specialSymbol());
            item->setData(zoom);
            connect(item, &QAction::triggered, this, [this, item] { zoomMenuItemDidClick(item); });
        }
    }
    return zoomMenu_;
}

void QVInfoBarZoomControlView::buttonPressed(QVAbstractButton* sender) {
    sender->setPushed(true);
    QMenu* menu = zoomMenu();
    QPointer<QVAbstractButton> button(sender);
    connect(menu, &QMenu::aboutToHide, sender, [button, menu] {
        if (button) button->setPushed(false);
        QObject::disconnect(menu, &QMenu::aboutToHide, button, nullptr);
    });
    // The first item at the button's corner, 5 points lower.
    menu->popup(sender->mapToGlobal(QPoint(0, sender->height() + 5)), menu->actions().value(0));
}

void QVInfoBarZoomControlView::controlTextDidChange() {
    QLineEdit* field = valueLabel();
    const QString number = QString::asprintf("%ld", long(qvbars::integerValue(field->text())));
    const int cursor = std::min(field->cursorPosition(), int(number.size()));
    field->setText(number + "%");
    // The caret stays in the number, so the next digit typed lands before the percent sign.
    field->setCursorPosition(cursor);
}

void QVInfoBarZoomControlView::adjustSize() {
    if (!valueLabel() || !titleLabel()) return;
    // Its bottom edge 2 points below the title's.
    QLabel* title = titleLabel();
    valueLabel()->move(title->x() + title->width() + 7, title->y() + title->height() + 2 - valueLabel()->height());
    sizeToFit();
}
