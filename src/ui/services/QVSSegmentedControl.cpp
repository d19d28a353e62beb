/*
 * Paints and hit-tests a row of equal segments through one geometry function, so the segment drawn
 * and the segment clicked agree. The setters store their values, and those that change the look
 * ask for a repaint.
 */
#include "ui/services/QVSSegmentedControl.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/services/QVSFont.h"

QVSSegmentedControl::QVSSegmentedControl(QWidget* parent) : QWidget(parent) { setFont(QVSFont::robotoRegular(11)); }

void QVSSegmentedControl::setSegmentTitles(const QStringList& titles) {
    titles_ = titles;
    // Colours left from an earlier call would otherwise go on overriding the greys.
    titleColors_.clear();
    update();
}

void QVSSegmentedControl::setSegmentTitles(const QStringList& titles, const QVector<QColor>& titleColors) {
    titles_ = titles;
    titleColors_ = titleColors;
    update();
}

void QVSSegmentedControl::setButtonDefaultColor(const QColor& normal, const QColor& highlighted,
                                                const QColor& highlightedLine) {
    normal_ = normal, highlighted_ = highlighted, line_ = highlightedLine;
    update();
}

void QVSSegmentedControl::setSelectedSegment(std::int64_t index) {
    // Not limited to the titles: with an index such as -1 no segment is painted as selected.
    selected_ = index;
    update();
}

void QVSSegmentedControl::setTarget(QObject* target, Action action) {
    target_ = target;
    action_ = std::move(action);
}

QRectF QVSSegmentedControl::segmentRect(int i) const {
    if (titles_.isEmpty()) return QRectF();
    // Kept fractional so the segments fill the whole width: 100 pixels in 3 segments give 33.33
    // each, the last starting at 66.67.
    const double w = double(width()) / titles_.size();
    return QRectF(i * w, 0, w, height());
}

void QVSSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int i = 0; i < titles_.size(); ++i) {
        const QRectF r = segmentRect(i);
        const bool selected = i == selected_;
        p.fillRect(r, selected ? highlighted_ : normal_);
        if (selected) p.fillRect(QRectF(r.left(), r.bottom() - 2, r.width(), 2), line_);
        if (i < titleColors_.size()) p.setPen(titleColors_[i]);
        else p.setPen(selected ? QColor(240, 240, 240) : QColor(170, 170, 170));
        p.drawText(r, Qt::AlignCenter, titles_[i]);
    }
}

void QVSSegmentedControl::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < titles_.size(); ++i) {
        // QRectF counts its edges as inside, so a press exactly on a shared edge goes to the left
        // segment, the first match.
        if (!segmentRect(i).contains(event->position())) continue;
        setSelectedSegment(i);
        // The selection is already set, so the action can read it. target_ only guards lifetime:
        // once that object is destroyed, nothing is sent.
        if (target_ && action_) action_(this);
        return;
    }
}
