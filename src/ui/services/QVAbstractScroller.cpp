/*
 * Replaces the scroll bar's painting with a back colour and a rounded knob. knobRect() works out
 * the knob from the range, page step and value, and paintEvent() fills it, so both follow the same
 * geometry. The colours come from commonInit() until a setter changes them.
 */
#include "ui/services/QVAbstractScroller.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

QVAbstractScroller::QVAbstractScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    QVAbstractScroller::commonInit();
}

void QVAbstractScroller::commonInit() {
    backColor_ = QColor(0, 0, 0, 0);
    knobColor_ = QColor(255, 255, 255, 110);
    setAttribute(Qt::WA_TranslucentBackground);
    update();
}

void QVAbstractScroller::setBackColor(const QColor& color) {
    backColor_ = color;
    update();
}

void QVAbstractScroller::setKnobColor(const QColor& color) {
    knobColor_ = color;
    update();
}

QSize QVAbstractScroller::sizeHint() const {
    const QSize base = QScrollBar::sizeHint();
    // Only the thickness is replaced; the length stays the one QScrollBar suggests.
    return orientation() == Qt::Vertical ? QSize(scrollerWidth(), base.height()) : QSize(base.width(), scrollerWidth());
}

QRect QVAbstractScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // The style may keep room for arrows; this bar has none, so the knob spans the whole track.
    const int range = maximum() - minimum();
    const int length = orientation() == Qt::Vertical ? height() : width();
    if (range > 0 && length > 0) {
        // The knob's share of the track is the page's share of range plus page. With a track of
        // 200, a range of 300 and a page of 100 it is 50 long, and the halfway value puts it at 75
        // of the 150 left to travel. A page step below 1 counts as 1, and the length is at least
        // 16.
        const double page = std::max(1, pageStep());
        const int knobLength = std::max(16, int(length * page / (range + page)));
        const int position = int(double(value() - minimum()) / range * (length - knobLength));
        knob = orientation() == Qt::Vertical ? QRect(0, position, width(), knobLength) : QRect(position, 0, knobLength, height());
    } else {
        knob = rect();
    }
    return knob.adjusted(2, 2, -2, -2);
}

void QVAbstractScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), backColor_);
    // With nothing to scroll, only the back colour is drawn.
    if (maximum() <= minimum()) return;
    const QRectF knob = knobRect();
    // Half the shorter side makes the ends semicircles: a bar 12 thick has a knob 8 thick after
    // the inset, so the radius is 4.
    const double radius = std::min(knob.width(), knob.height()) / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor_);
    p.drawRoundedRect(knob, radius, radius);
}
