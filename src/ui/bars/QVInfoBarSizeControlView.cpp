/*
 * Supplies a factory that creates this type instead of the base control, and uses the sliding
 * cursor for title drags too.
 */
#include "ui/bars/QVInfoBarSizeControlView.h"

QVInfoBarSizeControlView* QVInfoBarSizeControlView::cell() {
    auto* c = new QVInfoBarSizeControlView;
    c->buildInterface(true);
    c->adoptField();
    return c;
}

void QVInfoBarSizeControlView::setSlidingCursor(const QCursor& cursor) {
    QVInfoBarControlView::setSlidingCursor(cursor);
    setChangeValueCursor(cursor);
}
