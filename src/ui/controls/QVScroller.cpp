/*
 * Replaces the platform look of a scroll bar with stretched images. The style still decides where
 * the knob lies along the bar and how long it is; its thickness and its centring across the bar
 * come from the image widths. Measuring and painting both turn on isVertical(), which compares
 * width with height instead of asking for the orientation, so a square bar is treated as
 * horizontal.
 */
#include "ui/controls/QVScroller.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include "ui/controls/QVImageLibrary.h"

QVScroller::QVScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

// Both widths are read on the first call and kept for the life of the process, so an image changed
// later is not measured again. Either pointer may be null.
void QVScroller::getBackWidth(double* backWidth, double* thumbWidth) {
    static const double back = QVImageLibrary::imageNamed("scroller_back").deviceIndependentSize().width();
    static const double thumb = QVImageLibrary::imageNamed("scroller_center").deviceIndependentSize().width();
    if (backWidth) *backWidth = back;
    if (thumbWidth) *thumbWidth = thumb;
}

double QVScroller::scrollerWidth() {
    double back = 0;
    getBackWidth(&back, nullptr);
    return back;
}

QPixmap QVScroller::properImageWithName(const QString& name) const {
    const QPixmap image = QVImageLibrary::imageNamed(name);
    if (isVertical() || image.isNull()) return image;
    return image.transformed(QTransform().rotate(90));
}

QRect QVScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    double back = 0, thumb = 0;
    getBackWidth(&back, &thumb);
    // Only the cross axis is replaced: a slot 16 wide and a thumb 7 wide give 4.5, cut to 4.
    const int c = static_cast<int>((back - thumb) / 2);
    if (isVertical()) return QRect(c, knob.y(), static_cast<int>(thumb), knob.height());
    return QRect(knob.x(), c + static_cast<int>(offsetForMacVersion()), knob.width(), static_cast<int>(thumb));
}

void QVScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap back = properImageWithName("scroller_back");
    QRect slot = rect();
    if (isVertical()) slot.setWidth(back.width());
    else slot = QRect(0, static_cast<int>(offsetForMacVersion()), width(), back.height());
    p.drawPixmap(slot, back);
    const QRect knob = knobRect();
    const QPixmap top = properImageWithName("scroller_top"), middle = properImageWithName("scroller_center"),
                  bottom = properImageWithName("scroller_bottom");
    if (isVertical()) {
        p.drawPixmap(QRect(knob.x(), knob.y(), knob.width(), top.height()), top);
        // The caps keep their height and the middle fills the rest: a knob 60 high with caps of 5
        // leaves 50.
        p.drawPixmap(QRect(knob.x(), knob.y() + top.height(), knob.width(), knob.height() - top.height() - bottom.height()), middle);
        // QRect::bottom() is y + height - 1, so the + 1 makes the cap end flush with the knob.
        p.drawPixmap(QRect(knob.x(), knob.bottom() + 1 - bottom.height(), knob.width(), bottom.height()), bottom);
    } else {
        // Turned a quarter clockwise, the top cap is at the right end.
        p.drawPixmap(QRect(knob.right() + 1 - top.width(), knob.y(), top.width(), knob.height()), top);
        p.drawPixmap(QRect(knob.x() + bottom.width(), knob.y(), knob.width() - top.width() - bottom.width(), knob.height()), middle);
        p.drawPixmap(QRect(knob.x(), knob.y(), bottom.width(), knob.height()), bottom);
    }
}
