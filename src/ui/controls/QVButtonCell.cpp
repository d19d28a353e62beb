/*
 * Draws the button in two passes, the bevel over the full bounds and then the label in a raised
 * rectangle, so the title moves and the bevel stays.
 */
#include "ui/controls/QVButtonCell.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QRect QVButtonCell::titleRectForBounds(const QRect& bounds) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = bounds;
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).translated(0, -2);
}

void QVButtonCell::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    p.drawControl(QStyle::CE_PushButtonBevel, option);
    // Changed only after the bevel is drawn, which needs the full rectangle.
    option.rect = titleRectForBounds(rect());
    p.drawControl(QStyle::CE_PushButtonLabel, option);
}
